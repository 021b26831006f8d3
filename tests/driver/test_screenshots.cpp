// What the user sees, on a real X server (Xvfb): the calibration screen, the wait window, the
// tray menu, the calibration check's result and, with two monitors, the calibration on the
// second one and the monitor menu, grabbed from the server's screen and left as PNG files for a
// person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "driver/app_controller.h"
#include "driver/board_screen.h"
#include "driver/calibration_check_window.h"
#include "driver/camera_view.h"
#include "driver/qt_calibration_display.h"
#include "driver/qt_services.h"
#include "driver/virtual_unit_mode.h"
#include "driver/wait_window.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/camera_tap.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/notification_center.h"
#include "platform/press_watch.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "tests/driver/xvfb_screenshots.h"
#include "tools/stored_calibration.h"

// Last: Xlib defines names (None, Status, Bool) that the headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// The driver's pictures (its icons) live in a static library, whose resources a program must
// ask for by name; outside any namespace, as Qt's macro requires.
static void loadDriverResources() {
  Q_INIT_RESOURCE(driver);
}

namespace penwise {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;

using testing::distinctColours;
using testing::grabScreen;

void save(const QImage& image, const char* name) {
  testing::saveScreenshot(image, name);
}

TEST(Screenshots, CalibrationScreenWithThreeDoneTargetsAndOneFlashing) {
  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  display.emptyContent();
  QSize screen = QGuiApplication::primaryScreen()->size();
  // Corners in the display's coordinates (bottom-left origin), along the top row as a run goes.
  float top = screen.height() - 60.f;
  for (float x : {40.f, 330.f, 620.f}) {
    display.drawBlueCalPoint(x, top);
    display.drawBlackCalPoint(x, top);
  }
  display.drawBlueCalPoint(screen.width() - 56.f, top);
  display.flashBluePoint();
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.isFlashing(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(display.window()));

  // The server shows exactly the view's picture with its flash, over the whole screen: nothing
  // of another window, no frame, no offset.
  auto shotMatchesTheView = [&](const char* name) {
    SCOPED_TRACE(name);
    QImage shot = grabScreen();
    save(shot, name);
    QImage expected = display.screenShot().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), expected.size());
    EXPECT_TRUE(shot == expected);
  };
  // The flashing target in both of its looks: the overlay on, then off again.
  shotMatchesTheView("calibration-screen-flash-on.png");
  display.flashBluePoint();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display.isFlashing(); }, kWaitMs));
  shotMatchesTheView("calibration-screen-flash-off.png");
  display.hide();
}

// The driver's services on a virtual unit that holds a calibration; the tracking thread waits
// before its start-up until the test lets it go, so that the wait window stays up.
class DriverOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    installTrackingLoop();
    platform::setTimeScale(0.02);
    bundle_ = fs::path(::testing::TempDir()) / ("shots-" + std::to_string(::getpid()));
    fs::create_directories(bundle_ / "driver");
    setenv("PENWISE_BUNDLE_PATH", (bundle_ / "driver").c_str(), 1);
    gServices = {&bus_, &bus_, &dispatcher_, &center_, &events_, nullptr, &screen_, {}, {}};
    unit_->setType(0x31, 0x02);
    unit_->setFrameRate(100);
    platform::ScreenSize size = screen_.size();
    ASSERT_TRUE(tools::storeCalibrationForScreen(*unit_, static_cast<int>(size.width),
                                                 static_cast<int>(size.height), 5, 5, 5, "mild"));
    SlateHIDController::sharedHIDController()->setTrackingBody([this] {
      while (!release_ && gPresence.hasHIDDevice)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ReadSign();
    });
  }

  void TearDown() override {
    release_ = true;
    bus_.unplug(unit_);
    app_.reset();
    SlateHIDController::sharedHIDController()->setTrackingBody(nullptr);
    gServices = {};
    unsetenv("PENWISE_BUNDLE_PATH");
    fs::remove_all(bundle_);
  }

  // A controller whose alerts and quit go nowhere and that waits for no tray.
  void makeQuietController() {
    AppController::Hooks hooks;
    hooks.alert = [](const QString&, const QString&) {};
    hooks.quit = [] {};
    hooks.trayWaitMs = 0;
    app_ = std::make_unique<AppController>(std::move(hooks));
  }

  // The quiet controller, and the unit plugged in after it, or before, as a unit already there
  // when the driver starts; `started` turns true when the unit's start-up ends.
  void startDriver(bool& started, bool unitAlreadyThere = false) {
    if (unitAlreadyThere) bus_.plug(unit_);
    makeQuietController();
    center_.addObserver("EndOfStarting", [&started] { started = true; });
    if (!unitAlreadyThere) bus_.plug(unit_);
  }

  fs::path bundle_;
  vu::VirtualBus bus_;
  std::shared_ptr<vu::VirtualUnit> unit_ = std::make_shared<vu::VirtualUnit>();
  QtMainThreadDispatcher dispatcher_;
  platform::NotificationCenter center_;
  QtMainScreen screen_;
  platform::RecordingEvents events_;
  std::atomic<bool> release_{false};
  std::unique_ptr<AppController> app_;
};

TEST_F(DriverOnXvfb, WaitWindowDuringStartUpAndTheTrayMenuOnceTracking) {
  bool started = false;
  startDriver(started);

  WaitWindow* wait = app_->waitWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wait->isVisible(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wait));
  QImage shot = grabScreen();
  save(shot, "wait-window-screen.png");
  QRect frame = wait->frameGeometry();
  EXPECT_EQ(wait->size(), QSize(300, 140));
  ASSERT_TRUE(shot.rect().contains(frame)) << "the wait window lies on the screen";
  QImage window = shot.copy(frame);
  save(window, "wait-window.png");
  EXPECT_GT(distinctColours(window), 4) << "the window and its line are drawn";
  EXPECT_EQ(wait->text(), "Please wait a moment.");

  release_ = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return started && !wait->isVisible(); }, kWaitMs));
  QMenu* menu = app_->dockMenu();
  menu->popup(QPoint(200, 150));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  shot = grabScreen();
  QImage menuShot = shot.copy(menu->frameGeometry());
  save(menuShot, "tray-menu.png");
  EXPECT_GT(distinctColours(menuShot), 4) << "the menu's entries are drawn";
  // Once tracking, the menu offers the calibrations first, enabled.
  QList<QAction*> items = menu->actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_EQ(items[0], app_->calQuickMenuItem());
  EXPECT_EQ(items[1], app_->calAdvancedMenuItem());
  EXPECT_TRUE(items[0]->isEnabled() && items[1]->isEnabled());
  menu->hide();
}

// The check from its menu entry on a unit that tracks, the virtual pen touching each target as
// it is drawn (as in the driver's virtual-unit mode), and its result screen as the server shows
// it, with the unit's own calibration and with one made before the picture moved; Escape leaves.
TEST_F(DriverOnXvfb, CalibrationCheckFromTheToolsMenuAndItsResultScreen) {
  struct Case {
    const char* picture;
    double shiftX, shiftY;  // the stored calibration's targets sampled this far off
    const char* verdict;
  };
  const Case cases[] = {
      {"calibration-check-result.png", 0, 0, "Calibration is good."},
      {"calibration-check-recalibrate.png", -30, 20,
       "The pointer is off: please calibrate again (Calibrate(Normal) in the tray menu)."},
  };
  platform::PressWatch presses(&events_, nullptr);
  gServices.eventService = presses.eventService();
  vu::PenPlayer pen;
  const QSize size = boardScreen()->size();
  ASSERT_TRUE(pen.setCamera("mild", size.width(), size.height()));
  pen.attachTo(*unit_);
  gCheckServices = {&presses, [&pen](double x, double y) { pen.touchTarget(x, y); }};
  release_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    ASSERT_TRUE(tools::storeCalibrationForScreen(*unit_, size.width(), size.height(), 5, 5, 5,
                                                 "mild", c.shiftX, c.shiftY));
    makeQuietController();
    bool started = false;
    auto observer = center_.addObserver("EndOfStarting", [&] { started = true; });
    bus_.plug(unit_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kWaitMs));
    center_.removeObserver(observer);
    QTest::qWait(static_cast<int>(streamStartWait().count()));

    // The entry is among the tools, before the drawing program.
    QStringList tools;
    for (QAction* entry : app_->toolsMenu()->actions()) tools << entry->text();
    EXPECT_EQ(tools, QStringList({"Camera View", "Check Calibration…", "Drawing Tools"}));
    app_->toolsMenu()->actions()[tools.indexOf("Check Calibration…")]->trigger();
    CalibrationCheckLauncher& launcher = CalibrationCheckLauncher::of(*app_);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return launcher.check() && launcher.check()->done(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(launcher.window()));
    EXPECT_EQ(launcher.view()->verdict(), QString::fromUtf8(c.verdict));

    QImage shot = grabScreen();
    save(shot, c.picture);
    EXPECT_GT(distinctColours(shot), 4) << "the targets, lines and words are drawn";
    QImage expected = launcher.view()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), expected.size());
    EXPECT_TRUE(shot == expected) << "the window covers the screen with the view";

    QTest::keyClick(launcher.window(), Qt::Key_Escape);
    EXPECT_EQ(launcher.window(), nullptr);
    EXPECT_EQ(launcher.check(), nullptr);
    bus_.unplug(unit_);
    app_.reset();
  }
  // The watch goes with this test: no thread may post through it afterwards.
  gCheckServices = {};
}

// How coloured a picture is: the mean HSV saturation of its pixels, 0 (grey) to 255.
int meanSaturation(const QImage& image) {
  long long sum = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).hsvSaturation();
  const long long pixels = static_cast<long long>(image.width()) * image.height();
  return pixels ? static_cast<int>(sum / pixels) : 0;
}

// The tray icon as the X server holds it. The icon lives in a window of the tray's own visual
// (32 bits with alpha, for a tray that asks for it), whose content a grab of the 24-bit root
// window leaves undefined: it is grabbed by its own window and laid into the root's picture.
QWidget* trayIconWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0) return w;
  return nullptr;
}

QImage grabIcon() {
  QWidget* window = trayIconWindow();
  if (!window) return {};
  return QGuiApplication::primaryScreen()
      ->grabWindow(window->winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

QImage screenWithIcon(const QRect& icon) {
  QImage shot = grabScreen();
  QPainter painter(&shot);
  painter.drawImage(icon.topLeft(), grabIcon());
  return shot;
}

// A left click by the X server's test extension, as the user's pointer makes it.
void clickOnTheServer(QPoint at) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XTestFakeMotionEvent(display, -1, at.x(), at.y(), 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XCloseDisplay(display);
}

// With a real XEmbed tray host on the server (Debian's trayer, started by the test's entry): the
// icon sits in the panel, grey until the unit tracks and coloured after; a click on it opens the
// menu beside it.
TEST_F(DriverOnXvfb, TheIconInARealTrayGreyThenColouredAndItsMenuAtTheIcon) {
  loadDriverResources();
  AppController::Hooks hooks;
  hooks.alert = [](const QString&, const QString&) {};
  hooks.quit = [] {};
  app_ = std::make_unique<AppController>(std::move(hooks));
  bool started = false;
  center_.addObserver("EndOfStarting", [&] { started = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->trayIcon() != nullptr; }, kWaitMs))
      << "no tray host on the server";
  QSystemTrayIcon* tray = app_->trayIcon();
  // Placed once the panel has embedded it, at the panel's right end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tray->geometry().left() > 512; }, kWaitMs));
  EXPECT_FALSE(app_->mainWindow()->isVisible()) << "the window stands in only without a tray";
  const QRect icon = tray->geometry();
  // The panel: the strip of the screen the icon lies in.
  const QRect panel(0, icon.top() - 4, 1024, icon.height() + 8);

  ASSERT_NE(trayIconWindow(), nullptr);
  QImage shot = screenWithIcon(icon);
  save(shot.copy(panel), "tray-panel-grey.png");
  const int grey = meanSaturation(grabIcon());
  EXPECT_LT(grey, 20) << "the icon before the unit tracks is grey";
  EXPECT_GT(distinctColours(grabIcon()), 4) << "the icon is drawn";

  bus_.plug(unit_);
  release_ = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QTest::qWait(100);
        return meanSaturation(grabIcon()) > grey + 40;
      },
      kWaitMs))
      << "the icon turns coloured once the unit tracks";
  shot = screenWithIcon(icon);
  save(shot.copy(panel), "tray-panel-coloured.png");
  EXPECT_EQ(tray->geometry(), icon) << "the icon stays where it was";

  QMenu* menu = app_->dockMenu();
  clickOnTheServer(icon.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const QRect placed = menu->geometry();
  EXPECT_EQ(placed.topLeft(), menuPlaceAtIcon(icon, menu->sizeHint(), QRect(0, 0, 1024, 768)));
  EXPECT_EQ(placed.top(), icon.bottom() + 1) << "below the icon of a panel at the top";
  shot = screenWithIcon(icon);
  save(shot.copy(panel.united(menu->frameGeometry())), "tray-panel-menu.png");
  menu->hide();
}

// The Camera View, opened from the tools menu, with the unit holding the calibration of a camera
// preset and the pen resting on the board in front of that camera: the field, the outline and
// the spot where its reading puts it. Closing the window closes the tap.
class CameraViewOnXvfb : public DriverOnXvfb, public ::testing::WithParamInterface<const char*> {};

CameraView* openCameraView(AppController& app) {
  QList<QAction*> tools = app.toolsMenu()->actions();
  EXPECT_FALSE(tools.isEmpty());
  if (tools.isEmpty()) return nullptr;
  EXPECT_EQ(tools[0]->text(), "Camera View");
  tools[0]->trigger();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* view = qobject_cast<CameraView*>(w)) return view;
  return nullptr;
}

TEST_P(CameraViewOnXvfb, TheOutlineAndALiveSpotWhereItsReadingSays) {
  const std::string preset = GetParam();
  const QSize size = QGuiApplication::primaryScreen()->size();
  ASSERT_TRUE(tools::storeCalibrationForScreen(*unit_, size.width(), size.height(), 5, 5, 5,
                                               preset.c_str()));
  vu::PenPlayer pen;
  pen.attachTo(*unit_);
  ASSERT_TRUE(pen.setCamera(preset, size.width(), size.height()));
  bool started = false;
  startDriver(started, true);
  release_ = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kWaitMs));

  CameraView* view = openCameraView(*app_);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(gCameraTap.isOpen());
  const double penX = size.width() * 0.3, penY = size.height() * 0.6;
  const vu::CameraPoint reading = vu::quantize(pen.cameraModel().toCamera(penX, penY));
  pen.play(vu::PenSession().hold(penX, penY, 100000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->frame().spots == 1 && view->placement().calibrated; }, kWaitMs));
  EXPECT_EQ(view->frame().spot[0].u, reading.u);
  EXPECT_EQ(view->frame().spot[0].v, reading.v);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));

  QImage shot = grabScreen().copy(view->geometry());
  save(shot, ("camera-view-" + preset + ".png").c_str());
  EXPECT_GT(distinctColours(shot), 8) << "the field, the outline, the spot and the text";
  ASSERT_EQ(view->frame().spots, 1) << "the pen still rests";
  const QPoint spot = view->toWindow(reading.u, reading.v).toPoint();
  EXPECT_EQ(QColor(shot.pixel(spot)), CameraView::kSpotColours[0]);
  const TapGrid& grid = view->grid();
  const QPoint corner = view->toWindow(grid.u[0], grid.v[0]).toPoint();
  EXPECT_EQ(QColor(shot.pixel(corner)), CameraView::kOutlineColour) << "the top-left target";
  const QPoint field = view->fieldRect().topLeft().toPoint() + QPoint(3, 3);
  EXPECT_EQ(QColor(shot.pixel(field)), CameraView::kFieldColour) << "the field's corner";
  EXPECT_TRUE(view->lines().first().startsWith("The screen uses "))
      << view->lines().join('|').toStdString();

  view->close();
  EXPECT_FALSE(gCameraTap.isOpen());
  pen.clear();
}

INSTANTIATE_TEST_SUITE_P(Presets, CameraViewOnXvfb, ::testing::Values("mild", "harsh"),
                         [](const auto& info) { return std::string(info.param); });

// On a server split into a left and a right monitor before the program started (a test entry of
// its own), besides the whole screen that the server still lists.
TEST(TwoMonitors, CalibrationOnTheSecondMonitorAndTheMonitorMenu) {
  ASSERT_EQ(QGuiApplication::screens().size(), 3) << "split the screen with xrandr --setmonitor";
  QScreen* right = QGuiApplication::screens()[1];
  ASSERT_EQ(right->name(), "right");
  ASSERT_EQ(right->geometry(), QRect(512, 0, 512, 768));
  setBoardScreenName("right");
  // The primary screen's grab holds the left monitor alone; the whole screen's, both.
  QScreen* whole = QGuiApplication::screens()[2];
  ASSERT_EQ(whole->geometry(), QRect(0, 0, 1024, 768));
  auto grabBoth = [whole] {
    QTest::qWait(300);
    return whole->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  };

  {
    QtCalibrationDisplay display;
    display.prepare();
    display.show();
    display.emptyContent();
    // The first target of a run and the one after it, near the board's top-left corner.
    display.drawBlueCalPoint(40, 768 - 60);
    display.drawBlackCalPoint(40, 768 - 60);
    display.drawBlueCalPoint(200, 768 - 60);
    // The calls are carried out in the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.isWindowVisible(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(display.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.window()->geometry() == right->geometry(); },
                                kWaitMs));
    QImage shot = grabBoth();
    save(shot, "calibration-second-monitor.png");
    // The right half is exactly the view's picture; the left half shows none of it.
    QImage expected = display.screenShot().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), QSize(512, 768));
    EXPECT_TRUE(shot.copy(right->geometry()) == expected);
    EXPECT_FALSE(shot.copy(QRect(0, 0, 512, 768)) == expected);
    display.hide();
    // Gone before the menu opens, which then takes the pointer and keyboard.
  }

  MonitorMenu monitors;
  QList<QAction*> entries = monitors.menu()->actions();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0]->text(), "left (512 x 768), primary");
  EXPECT_EQ(entries[1]->text(), "right (512 x 768)");
  EXPECT_EQ(entries[2]->text(), "screen (1024 x 768)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i]->isChecked(), i == 1) << i;
  monitors.menu()->popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(monitors.menu()));
  QImage bothShot = grabBoth();
  save(bothShot, "monitor-menu-screen.png");
  QImage menuShot = bothShot.copy(monitors.menu()->frameGeometry());
  save(menuShot, "monitor-menu.png");
  EXPECT_GT(distinctColours(menuShot), 4) << "the menu's entries are drawn";
  monitors.menu()->hide();

  setBoardScreenName({});
}

}  // namespace
}  // namespace penwise
