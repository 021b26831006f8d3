// The driver's windows on a Wayland compositor (Weston), through Qt's wayland platform: the wait
// window and the full-screen calibration window are mapped, and the calibration window takes the
// keyboard, so that Escape cancels a run. Run by test_wayland.sh, which starts the compositors:
// Weston's headless back end for the windows, and its X11 back end inside Xvfb for the keyboard
// (the headless back end has no seat); the keys come from the X server's test extension.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include "driver/qt_calibration_display.h"
#include "driver/wait_window.h"
#include "engine/device/services.h"
#include "platform/notification_center.h"

// Last: Xlib defines names (None, Status, Bool) that the headers above use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace penwise {
namespace {

constexpr int kWaitMs = 20000;

class WaylandApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("WAYLAND_DISPLAY")) << "run by test_wayland.sh";
    qputenv("QT_QPA_PLATFORM", "wayland");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    ASSERT_EQ(QGuiApplication::platformName(), "wayland");
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "penwise-wayland-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new WaylandApplication);

TEST(Wayland, TheWaitWindowAndTheFullScreenCalibrationWindowAreMapped) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  ASSERT_FALSE(screen.isEmpty());
  {
    WaitWindow wait(screen.width() / 2 - 150, screen.height() / 2 - 70, 300, 140);
    wait.makeKeyAndOrderFront();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&wait, kWaitMs));
    EXPECT_EQ(wait.text(), "Please wait a moment.");
  }
  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.isWindowVisible(); }, kWaitMs));
  EXPECT_TRUE(QTest::qWaitForWindowExposed(display.window(), kWaitMs));
  // The compositor has made it full screen: the size it gave is the output's.
  EXPECT_TRUE(QTest::qWaitFor([&] { return display.window()->size() == screen.size(); }, kWaitMs))
      << display.window()->width() << " x " << display.window()->height() << " on "
      << screen.width() << " x " << screen.height();
  display.hide();
}

// Presses and releases a key on the X server that the compositor reads its seat from.
void pressKeyOnTheServer(KeySym key) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr) << "no X server under the compositor";
  const KeyCode code = XKeysymToKeycode(x, key);
  XTestFakeKeyEvent(x, code, True, 0);
  XTestFakeKeyEvent(x, code, False, 0);
  XCloseDisplay(x);
}

// The compositor's window on the X server has the pointer over it, so that the server gives it
// the keys.
void pointIntoTheCompositor() {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XTestFakeMotionEvent(x, -1, 100, 100, 0);
  XCloseDisplay(x);
}

TEST(WaylandSeat, TheCalibrationWindowTakesTheKeyboardAndEscapeCancels) {
  platform::NotificationCenter center;
  gServices.notifications = &center;
  int cancels = 0;
  center.addObserver("CancelCalibrating", [&] { ++cancels; });
  ASSERT_NO_FATAL_FAILURE(pointIntoTheCompositor());

  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return display.isWindowVisible(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(display.window(), kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return QGuiApplication::focusWindow() == display.window()->windowHandle(); }, kWaitMs))
      << "the compositor gave the keyboard to no window of ours";

  // Another key does nothing; Escape cancels, once.
  ASSERT_NO_FATAL_FAILURE(pressKeyOnTheServer(XK_a));
  QTest::qWait(300);
  EXPECT_EQ(cancels, 0);
  ASSERT_NO_FATAL_FAILURE(pressKeyOnTheServer(XK_Escape));
  EXPECT_TRUE(QTest::qWaitFor([&] { return cancels == 1; }, kWaitMs));
  QTest::qWait(200);
  EXPECT_EQ(cancels, 1);
  display.hide();
  gServices.notifications = nullptr;
}

}  // namespace
}  // namespace penwise
