// The board's monitor among several: the remembered choice, its fallback, the monitor menu and
// the place on the desktop, on the offscreen platform with two screens of unlike density.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "driver/board_screen.h"
#include "driver/qt_calibration_display.h"
#include "driver/qt_services.h"
#include "driver/wait_window.h"
#include "platform/preferences.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

// The left monitor at the desktop's origin, the right one of twice the density beside it.
constexpr const char* kScreens = R"({"screens": [
  {"name": "DP-1", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96,
   "logicalBaseDpi": 96, "dpr": 1},
  {"name": "HDMI-2", "x": 1024, "y": 0, "width": 1600, "height": 1200, "logicalDpi": 96,
   "logicalBaseDpi": 96, "dpr": 2}
]})";

class TwoScreenApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    QString config = folder_.filePath("screens.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kScreens);
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  QTemporaryDir folder_;
  int argc_ = 1;
  char name_[20] = "penwise-board-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new TwoScreenApplication);

// A preference store of its own in a fresh folder.
struct Preferences {
  Preferences() {
    root = fs::path(::testing::TempDir()) /
           ("board-prefs-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    fs::remove_all(root);
    fs::create_directories(root / "current-user");
  }
  ~Preferences() { fs::remove_all(root); }
  platform::PreferenceStore store() const {
    return platform::PreferenceStore(
        {(root / "any-user").string(), (root / "current-user").string()});
  }
  fs::path file() const {
    return root / "current-user" / (std::string(kDriverPreferenceDomain) + ".json");
  }
  void write(const std::string& json) const { std::ofstream(file()) << json; }

  static inline int made = 0;
  fs::path root;
};

TEST(BoardScreen, ThePlatformHasTwoScreens) {
  // What the other tests stand on. The platform, like a Wayland compositor, measures its screens
  // in logical pixels and has the density of its own.
  QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  EXPECT_EQ(screens[0]->name(), "DP-1");
  EXPECT_EQ(screens[1]->name(), "HDMI-2");
  EXPECT_EQ(screens[1]->geometry(), QRect(1024, 0, 1600, 1200));
  EXPECT_EQ(screens[1]->devicePixelRatio(), 2);
  EXPECT_EQ(QGuiApplication::primaryScreen(), screens[0]);
}

TEST(BoardScreen, TheRememberedChoiceIsRestoredOrFallsBackToThePrimary) {
  const struct {
    const char* what;
    const char* stored;  // the domain file's text; null for none
    const char* remembered;
    const char* board;
    platform::ScreenSize size;
    platform::DesktopLayout layout;
  } cases[] = {
      {"nothing kept: the primary screen", nullptr, "", "DP-1", {1024, 768}, {0, 0, 2624, 1200, 1}},
      {"the second monitor",
       R"({"BoardScreen": "HDMI-2"})",
       "HDMI-2",
       "HDMI-2",
       {1600, 1200},
       {1024, 0, 2624, 1200, 1}},
      {"the first monitor named",
       R"({"BoardScreen": "DP-1"})",
       "DP-1",
       "DP-1",
       {1024, 768},
       {0, 0, 2624, 1200, 1}},
      {"a monitor unplugged since",
       R"({"BoardScreen": "VGA-9"})",
       "VGA-9",
       "DP-1",
       {1024, 768},
       {0, 0, 2624, 1200, 1}},
      {"no text kept", R"({"BoardScreen": 2})", "", "DP-1", {1024, 768}, {0, 0, 2624, 1200, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Preferences prefs;
    if (c.stored) prefs.write(c.stored);
    auto store = prefs.store();
    QString remembered = rememberedBoardScreen(store);
    EXPECT_EQ(remembered.toStdString(), c.remembered);
    QtMainScreen screen;
    screen.choose(remembered);
    ASSERT_NE(boardScreen(), nullptr);
    EXPECT_EQ(boardScreen()->name().toStdString(), c.board);
    EXPECT_EQ(screen.size().width, c.size.width);
    EXPECT_EQ(screen.size().height, c.size.height);
    platform::DesktopLayout layout = screen.layout();
    EXPECT_EQ(layout.mainX, c.layout.mainX);
    EXPECT_EQ(layout.mainY, c.layout.mainY);
    EXPECT_EQ(layout.desktopWidth, c.layout.desktopWidth);
    EXPECT_EQ(layout.desktopHeight, c.layout.desktopHeight);
    EXPECT_EQ(layout.scale, c.layout.scale);
  }
  setBoardScreenName({});
}

TEST(BoardScreen, AChoiceIsKeptForTheNextRun) {
  Preferences prefs;
  for (const char* name : {"HDMI-2", "DP-1", ""}) {
    SCOPED_TRACE(name);
    {
      auto store = prefs.store();
      ASSERT_TRUE(rememberBoardScreen(store, name));
    }
    // A store made afresh reads the file, as the next run of the driver does.
    auto later = prefs.store();
    EXPECT_EQ(rememberedBoardScreen(later).toStdString(), name);
  }
  // The primary screen again: the key is gone from the file.
  std::ifstream file(prefs.file());
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("BoardScreen"), std::string::npos) << text;
}

TEST(BoardScreen, TheMenuListsTheScreensAndTellsTheChoice) {
  const struct {
    QString board;
    int checked;
  } cases[] = {{"", 0}, {"HDMI-2", 1}, {"VGA-9", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board.toStdString());
    setBoardScreenName(c.board);
    MonitorMenu monitors;
    QList<QAction*> entries = monitors.menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), "DP-1 (1024 x 768), primary");
    EXPECT_EQ(entries[1]->text(), "HDMI-2 (1600 x 1200)");
    for (int i = 0; i < entries.size(); ++i)
      EXPECT_EQ(entries[i]->isChecked(), i == c.checked) << i;
    QSignalSpy chosen(&monitors, &MonitorMenu::chosen);
    entries[1]->trigger();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toString(), "HDMI-2");
    entries[0]->trigger();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[1][0].toString(), "DP-1");
  }
  setBoardScreenName({});
}

TEST(BoardScreen, WindowsArePlacedOnTheBoard) {
  // The wait window's corner (bottom-left, y upward on the board) on either monitor, and the
  // calibration window over the whole board.
  const struct {
    QString board;
    QPoint topLeft;
    QRect calibration;
  } cases[] = {
      {"", {362, 768 - 80 - 140}, {0, 0, 1024, 768}},
      {"HDMI-2", {1024 + 362, 1200 - 80 - 140}, {1024, 0, 1600, 1200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board.toStdString());
    setBoardScreenName(c.board);
    EXPECT_EQ(desktopTopLeft(362, 80, 140), c.topLeft);
    QtCalibrationDisplay display;
    display.prepare();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.window() != nullptr; }, 20000));
    EXPECT_EQ(display.window()->geometry(), c.calibration);
    EXPECT_EQ(display.window()->screen()->name(), boardScreen()->name());
  }
  setBoardScreenName({});
}

}  // namespace
}  // namespace penwise
