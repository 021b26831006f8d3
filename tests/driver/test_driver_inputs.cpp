// What the driver reads: refN.txt, its command line, the screens' geometry and its icons.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/app_controller.h"
#include "driver/driver_options.h"
#include "driver/qt_services.h"
#include "platform/linux/uinput_events.h"
#include "platform/log.h"
#include "tests/driver/qt_test_app.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

// Feeds a string to readRefN through an in-memory stream, so the table below needs no file on
// disk. fmemopen takes a writable buffer, hence the copy, which has to outlive the stream: it is
// closed before the copy goes out of scope. ADD_FAILURE is used because an ASSERT cannot leave a
// function that returns a value; the case then fails and goes on with default grids.
CalibrationGrids readRefNText(const std::string& text) {
  std::string copy = text;
  std::FILE* file = fmemopen(copy.data(), copy.size(), "r");
  if (!file) {
    ADD_FAILURE() << "fmemopen";
    return {};
  }
  // The caller owns the stream: readRefN must leave it open, or the fclose after it would close it
  // twice.
  CalibrationGrids grids = readRefN(file);
  std::fclose(file);
  return grids;
}

// The two pairs are judged apart from each other, while the side space is clamped on its own. In
// "a 2 b 3 c 7 d 8 e 16", the 2 spoils the first pair, giving 5 and 5, the 8 spoils the second,
// giving 7 and 7, and 16 is cut to 15. In "a x b 4 c 7 d 3 e 9" only the first pair falls back; 7
// and 3 stay.
TEST(RefN, ValuesAreHeldToUsableGrids) {
  struct Case {
    const char* text;
    CalibrationGrids expected;
  } cases[] = {
      {"NormalRows 4 NormalCols 5 AdvRows 6 AdvCols 7 Side 8", {4, 5, 6, 7, 8}},
      // 8 is no grid size: the whole normal pair falls back; side space 1 is held at 2.
      {"a 3 b 8 c 7 d 7 e 1", {5, 5, 7, 7, 2}},
      // A missing side space counts as 0, which is held at 2 rather than the file-less 5.
      {"a 4 b 4 c 6 d 6", {4, 4, 6, 6, 2}},
      {"", {5, 5, 7, 7, 2}},
      {"a 3 b 7 c 7 d 3 e 15", {3, 7, 7, 3, 15}},
      {"a 2 b 3 c 7 d 8 e 16", {5, 5, 7, 7, 15}},
      // Values that are no whole decimal number count as 0.
      {"a x b 4 c 7 d 3 e 9", {5, 5, 7, 3, 9}},
      {"a 4.5 b 4 c 0x5 d 5 e -4", {5, 5, 7, 7, 2}},
      {"a -3 b 4 c 6 d 6 e 6", {5, 5, 6, 6, 6}},
      // Labels are any words; only the order counts.
      {"\n\t4 4 4 4 4 4 4 4 4 4\n", {4, 4, 4, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readRefNText(c.text), c.expected);
  }
}

// Gives each test an empty folder of its own. The bundle path names its "driver" subfolder, while
// refN.txt is looked for one level up, in folder_ itself.
class RefNFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = fs::path(::testing::TempDir()) / ("refn-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "driver");
    setenv("PENWISE_BUNDLE_PATH", (folder_ / "driver").c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a path left set would reach the tests that
    // run later, pointing at a folder that no longer exists.
    unsetenv("PENWISE_BUNDLE_PATH");
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(RefNFile, MissingFileGivesTheBuiltInGrids) {
  platform::DiagCapture log;
  EXPECT_EQ(loadCalibrationGrids(), (CalibrationGrids{5, 5, 7, 7, 5}));
  EXPECT_EQ(log.text(),
            "open file CalData.txt failed! Initlize the calibration data by 5x5 and 7x7.\n"
            "Init RC: 5,5  7,7   ----------------  \n");
}

TEST_F(RefNFile, FileNextToTheApplicationFolderIsRead) {
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before loadCalibrationGrids opens it.
  std::ofstream(folder_ / "refN.txt") << "NormalRows 3 NormalCols 4 AdvRows 6 AdvCols 5 Side 9\n";
  platform::DiagCapture log;
  EXPECT_EQ(loadCalibrationGrids(), (CalibrationGrids{3, 4, 6, 5, 9}));
  EXPECT_EQ(log.text(), "Init RC: 3,4  6,5   ----------------  \n");
}

// In the rows where ok is false, only the presence of an error is checked; the columns after ok
// are fillers there.
TEST(DriverOptions, CommandLines) {
  using P = PointerBackEnd;
  struct Case {
    std::vector<std::string> args;
    bool beforeQt;
    bool ok;
    bool virtualUnit;
    std::string session;
    P pointer;
    std::string recordFile;
  } cases[] = {
      {{}, false, true, false, "", P::Automatic, ""},
      {{"--virtual-unit"}, false, true, true, "", P::Automatic, ""},
      {{"--virtual-unit=pen.txt", "--pointer", "record=out.txt"},
       false,
       true,
       true,
       "pen.txt",
       P::Record,
       "out.txt"},
      {{"--pointer=xtest"}, false, true, false, "", P::XTest, ""},
      {{"--pointer", "uinput"}, false, true, false, "", P::Uinput, ""},
      {{"--pointer", "record"}, false, true, false, "", P::Record, ""},
      {{"--pointer"}, false, false, false, "", P::Automatic, ""},
      {{"--pointer", "mouse"}, false, false, false, "", P::Automatic, ""},
      {{"--pointer=record="}, false, false, false, "", P::Automatic, ""},
      {{"--virtual-unit="}, false, false, true, "", P::Automatic, ""},
      {{"--bogus"}, false, false, false, "", P::Automatic, ""},
      {{"--virtual-unit", "--check-calibration", "--pictures=shots"},
       false,
       true,
       true,
       "",
       P::Automatic,
       ""},
      {{"--pictures=shots"}, false, false, false, "", P::Automatic, ""},
      {{"--check-calibration", "--pictures="}, false, false, false, "", P::Automatic, ""},
      {{"stray"}, false, false, false, "", P::Automatic, ""},
      // Before Qt has taken its options, only ours are looked at.
      {{"-platform", "offscreen", "--pointer", "xtest"}, true, true, false, "", P::XTest, ""},
      {{"-platform", "offscreen"}, false, false, false, "", P::Automatic, ""},
      {{"-platform", "offscreen", "--bogus"}, true, false, false, "", P::Automatic, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line + (c.beforeQt ? "(before Qt)" : ""));
    DriverOptions o = parseDriverOptions(c.args, c.beforeQt);
    // An empty error text is the parser's only sign of success, so the text itself is printed when
    // a row expected to pass fails.
    EXPECT_EQ(o.error.empty(), c.ok) << o.error;
    if (!c.ok) continue;
    EXPECT_EQ(o.virtualUnit, c.virtualUnit);
    EXPECT_EQ(o.session, c.session);
    EXPECT_EQ(o.pointer, c.pointer);
    EXPECT_EQ(o.recordFile, c.recordFile);
  }
  // The demonstration is one of the virtual unit's.
  EXPECT_TRUE(parseDriverOptions({"--virtual-unit=pen.txt", "--demo"}).demo);
  EXPECT_FALSE(parseDriverOptions({"--virtual-unit"}).demo);
  EXPECT_EQ(parseDriverOptions({"--demo"}).error, "--demo needs --virtual-unit");
}

TEST(DriverOptions, HelpWinsOverVersionAnywhere) {
  struct Case {
    std::vector<const char*> args;
    HelpOrVersion expected;
  } cases[] = {
      {{"penwise-driver"}, HelpOrVersion::Neither},
      {{"penwise-driver", "-platform", "offscreen", "--version"}, HelpOrVersion::Version},
      {{"penwise-driver", "--version", "--bogus", "-h"}, HelpOrVersion::Help},
      {{"penwise-driver", "--virtual-unit", "--help"}, HelpOrVersion::Help},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<char*> argv;
    // The cast only meets main's argv type: the strings are literals, so the function must not
    // write to them. No null pointer closes this array either, so the scan has to stop at argc.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(asksForHelpOrVersion(static_cast<int>(argv.size()), argv.data()), c.expected);
  }
}

// The desktop pixel that a compositor puts the pointer on for an axis value, as libinput spreads
// the axis over the desktop.
int landsOn(int32_t value, double extent) {
  // The axis has kAbsoluteMax + 1 values, counting 0. Dividing by that number keeps the largest
  // value below the extent, so on a 1920 pixel desktop it cannot land on pixel 1920, which is
  // outside. The product is formed in double and so cannot overflow int32_t.
  return static_cast<int>(std::floor(value * extent / (platform::linux_::kAbsoluteMax + 1.0)));
}

TEST(MainScreen, PointsOfTheBoardLandOnItsDevicePixels) {
  // Qt keeps a screen's top-left corner in device pixels and divides its size by the ratio.
  const ScreenPlace left{{0, 0, 1920, 1080}, 1}, right{{1920, 0, 1280, 1024}, 1};
  // Only the size is divided: 960 x 540 at ratio 2 covers 1920 x 1080 device pixels, so the right
  // screen still starts at x 1920.
  const ScreenPlace leftHiDpi{{0, 0, 960, 540}, 2}, rightHiDpi{{1920, 0, 640, 512}, 2};
  const ScreenPlace above{{0, -768, 1024, 768}, 1}, below{{-1024, 200, 400, 300}, 2};
  struct Point {
    double x, y;       // on the board, in Qt's pixels
    int rootX, rootY;  // the device pixel from the desktop's top-left corner
  };
  // Worked through for the last case: the desktop spans x from -1024 to 1920 and y from -768 to
  // 1080, so it is 2944 x 1848. The board's corner (-1024, 200) becomes (0, 968) counted from the
  // desktop's corner. Point (399, 299) is doubled to (798, 598) and lands on (798, 1566).
  const struct {
    const char* what;
    ScreenPlace main;
    QList<ScreenPlace> all;
    platform::ScreenSize size;
    platform::DesktopLayout layout;
    std::vector<Point> points;
  } cases[] = {
      {"one screen",
       left,
       {left},
       {1920, 1080},
       {0, 0, 1920, 1080, 1},
       {{0, 0, 0, 0}, {1919, 1079, 1919, 1079}, {100.7, 50.2, 100, 50}}},
      {"one screen at twice the density",
       leftHiDpi,
       {leftHiDpi},
       {960, 540},
       {0, 0, 1920, 1080, 2},
       {{0, 0, 0, 0}, {959, 539, 1918, 1078}, {100, 50, 200, 100}, {100.7, 50.2, 201, 100}}},
      {"the second of two monitors",
       right,
       {left, right},
       {1280, 1024},
       {1920, 0, 3200, 1080, 1},
       {{0, 0, 1920, 0}, {1279, 1023, 3199, 1023}, {640, 512, 2560, 512}}},
      {"the first of two monitors",
       left,
       {left, right},
       {1920, 1080},
       {0, 0, 3200, 1080, 1},
       {{0, 0, 0, 0}, {1919, 1079, 1919, 1079}}},
      {"the second of two monitors at twice the density",
       rightHiDpi,
       {leftHiDpi, rightHiDpi},
       {640, 512},
       {1920, 0, 3200, 1080, 2},
       {{0, 0, 1920, 0}, {639, 511, 3198, 1022}, {320, 256, 2560, 512}}},
      {"a desktop that reaches left of and above the board",
       left,
       {above, left, below},
       {1920, 1080},
       {1024, 768, 2944, 1848, 1},
       {{0, 0, 1024, 768}, {10, 20, 1034, 788}}},
      {"a dense board left of and below the origin",
       below,
       {above, left, below},
       {400, 300},
       {0, 968, 2944, 1848, 2},
       {{0, 0, 0, 968}, {399, 299, 798, 1566}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScreenSize size;
    platform::DesktopLayout layout;
    // The size stays in Qt's pixels, whereas the layout is in device pixels: the dense single
    // screen gives 960 x 540 but a desktop of 1920 x 1080.
    QtMainScreen::describe(c.main, c.all, size, layout);
    EXPECT_EQ(size.width, c.size.width);
    EXPECT_EQ(size.height, c.size.height);
    EXPECT_EQ(layout.mainX, c.layout.mainX);
    EXPECT_EQ(layout.mainY, c.layout.mainY);
    EXPECT_EQ(layout.desktopWidth, c.layout.desktopWidth);
    EXPECT_EQ(layout.desktopHeight, c.layout.desktopHeight);
    EXPECT_EQ(layout.scale, c.layout.scale);
    for (const Point& p : c.points) {
      SCOPED_TRACE(::testing::Message() << p.x << "," << p.y);
      // The XTest back end: root coordinates.
      platform::DesktopPixel root = platform::desktopPixel(layout, p.x, p.y);
      // The fraction is dropped after scaling, not before: 100.7 at scale 2 is 201.4 and gives
      // 201, where cutting first would give 200.
      EXPECT_EQ(root.x, p.rootX);
      EXPECT_EQ(root.y, p.rootY);
      // The uinput back end: the axis values, brought back to a pixel as the compositor does.
      auto events = platform::linux_::pointerMoveEvents(layout, p.x, p.y);
      // Fatal, because the next lines index the events: x comes first, then y. The third is only
      // counted.
      ASSERT_EQ(events.size(), 3u);
      EXPECT_EQ(landsOn(events[0].value, layout.desktopWidth), p.rootX);
      EXPECT_EQ(landsOn(events[1].value, layout.desktopHeight), p.rootY);
    }
  }
}

TEST(MainScreen, NoPlaceWithoutAScreen) {
  // Two ways of having no screen: an empty place, and a proper rectangle whose ratio is 0.
  for (const ScreenPlace& main : {ScreenPlace{}, ScreenPlace{{0, 0, 800, 600}, 0}}) {
    // Both start with ones, so the zeros expected below show that describe overwrites them rather
    // than leaving them alone.
    platform::ScreenSize size{1, 1};
    platform::DesktopLayout layout{1, 1, 1, 1, 1};
    QtMainScreen::describe(main, {main}, size, layout);
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(layout.desktopWidth, 0);
    // With a desktop of no width there is no axis value to work out, so no event may be sent.
    EXPECT_TRUE(platform::linux_::pointerMoveEvents(layout, 0, 0).empty());
  }
}

TEST(MainScreen, CachesThePrimaryScreen) {
  QtMainScreen screen;
  // Needs a running QGuiApplication with at least one screen, since the pointer is used unchecked.
  QSize expected = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(screen.size().width, expected.width());
  EXPECT_EQ(screen.size().height, expected.height());
}

}  // namespace
}  // namespace penwise

// The resources live in a static library: they are brought in by name, outside any namespace.
static void initDriverResources() {
  // Nothing in the program refers to the library's resource object, so the linker may drop it
  // along with its self-registration; this call forces it in.
  Q_INIT_RESOURCE(driver);
}

namespace {

TEST(Icons, OnAndOffAreDrawnAndDiffer) {
  // Has to come before the icons are loaded, as their ":/penwise" paths resolve only once the
  // resources are registered.
  initDriverResources();
  QIcon on(QStringLiteral(":/penwise/on.svg")), off(QStringLiteral(":/penwise/off.svg"));
  QImage onImage = on.pixmap(32, 32).toImage(), offImage = off.pixmap(32, 32).toImage();
  // Fatal, since the pixel checks below would read from an image that is not there.
  ASSERT_FALSE(onImage.isNull());
  ASSERT_FALSE(offImage.isNull());
  EXPECT_NE(onImage, offImage);
  // Not blank: the middle of each picture is painted.
  EXPECT_GT(qAlpha(onImage.pixel(16, 16)), 0);
  // Alpha is 0 where nothing was drawn, so a value above 0 at the centre of the 32 x 32 picture
  // means paint.
  EXPECT_GT(qAlpha(offImage.pixel(16, 16)), 0);
}

}  // namespace
