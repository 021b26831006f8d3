// The calibration window and view on the main thread: target looks, flashing, coordinates, keys.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QTest>

#include "driver/calibration_window.h"
#include "driver/qt_calibration_display.h"
#include "engine/device/services.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "tests/driver/qt_test_app.h"

namespace penwise {
namespace {

constexpr int kWidth = 800, kHeight = 600;

// Within rounding of the colour's 8-bit channels.
bool looksLike(QColor seen, QColor expected) {
  return std::abs(seen.red() - expected.red()) <= 2 &&
         std::abs(seen.green() - expected.green()) <= 2 &&
         std::abs(seen.blue() - expected.blue()) <= 2;
}

const QColor kWhite(255, 255, 255), kBlack(0, 0, 0);
const QColor kGreen(26, 204, 26);  // red 0.1, green 0.8, blue 0.1

// A target's look in a picture, from its box corner in window coordinates (y upward): the
// centre pixel, two pixels of the ring on either side, and one inside the box but off the disc.
struct Look {
  QColor centre, ring, outside;
};

Look lookAt(const QImage& picture, QPoint corner) {
  int cx = corner.x() + 8, cy = picture.height() - corner.y() - 8;  // the disc's centre
  QColor left = picture.pixelColor(cx - 6, cy - 1), right = picture.pixelColor(cx + 5, cy);
  EXPECT_EQ(left, right) << "a ring of one colour";
  return {picture.pixelColor(cx, cy), right, picture.pixelColor(cx + 7, cy + 7)};
}

void expectLook(const QImage& picture, QPoint corner, QColor ring) {
  SCOPED_TRACE(QStringLiteral("target at %1,%2").arg(corner.x()).arg(corner.y()).toStdString());
  Look look = lookAt(picture, corner);
  EXPECT_TRUE(looksLike(look.centre, kWhite)) << look.centre.name().toStdString();
  EXPECT_TRUE(looksLike(look.ring, ring)) << look.ring.name().toStdString();
  EXPECT_TRUE(looksLike(look.outside, kWhite)) << look.outside.name().toStdString();
}

bool allWhite(const QImage& picture) {
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

TEST(PaintView, ThreeDoneTargetsAndOneThatFlashes) {
  PaintView view(QSize(kWidth, kHeight));
  const QPoint done[] = {{92, 492}, {392, 492}, {692, 492}};
  const QPoint waiting{92, 292};
  for (QPoint p : done) {
    view.drawBlueCalPoint(p);
    view.flashBluePoint();
    view.drawBlackCalPoint(p);
  }
  view.drawBlueCalPoint(waiting);

  struct Step {
    const char* what;
    bool flashing;
    QColor shownRing;
  } steps[] = {
      {"drawn", false, kGreen},
      {"first flash", true, kBlack},
      {"second flash", false, kGreen},
      {"third flash", true, kBlack},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(view.isFlashing(), step.flashing);
    QImage shown = view.grab().toImage();
    QImage picture = view.picture();
    for (QPoint p : done) {
      expectLook(picture, p, kBlack);
      expectLook(shown, p, kBlack);
    }
    expectLook(picture, waiting, kGreen);  // the overlay never goes into the picture
    expectLook(shown, waiting, step.shownRing);
    view.flashBluePoint();
  }

  // Marking the target done ends the flash even while the overlay is up.
  view.flashBluePoint();
  ASSERT_TRUE(view.isFlashing());
  view.drawBlackCalPoint(waiting);
  EXPECT_FALSE(view.isFlashing());
  expectLook(view.grab().toImage(), waiting, kBlack);

  view.flashBluePoint();
  view.emptyContent();
  EXPECT_FALSE(view.isFlashing());
  EXPECT_EQ(view.picture().size(), QSize(kWidth, kHeight));
  EXPECT_TRUE(allWhite(view.picture()));
  EXPECT_TRUE(allWhite(view.grab().toImage()));
}

TEST(PaintView, WindowPointsCountUpFromTheBottomLeft) {
  struct Case {
    const char* what;
    QPoint corner;
  } cases[] = {
      {"bottom-left corner", {0, 0}},
      {"top-right corner", {kWidth - 16, kHeight - 16}},
      {"low in the middle", {392, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PaintView view(QSize(kWidth, kHeight));
    view.drawBlackCalPoint(c.corner);
    expectLook(view.picture(), c.corner, kBlack);
    // Nothing where the target would be with y downward.
    QPoint mirrored(c.corner.x(), kHeight - 16 - c.corner.y());
    EXPECT_TRUE(looksLike(lookAt(view.picture(), mirrored).ring, kWhite));
  }
}

TEST(PaintView, DenseScreensGetAPictureOfDevicePixels) {
  PaintView view(QSize(400, 300), 2.0);
  view.drawBlackCalPoint(QPointF(100, 50));
  QImage picture = view.picture();
  ASSERT_EQ(picture.size(), QSize(800, 600));
  // Centre (108, 242) in logical pixels with y downward; twice that in device pixels.
  EXPECT_TRUE(looksLike(picture.pixelColor(216, 484), kWhite));
  EXPECT_TRUE(looksLike(picture.pixelColor(216 + 11, 484), kBlack));
  EXPECT_TRUE(looksLike(picture.pixelColor(216 + 17, 484), kWhite));
}

class CalibrationDisplayOnMainThread : public ::testing::Test {
 protected:
  void SetUp() override {
    gServices.notifications = &center_;
    center_.addObserver("CancelCalibrating", [this] { ++cancels_; });
  }
  void TearDown() override { gServices.notifications = nullptr; }

  // Carries out the display calls queued so far.
  static void runQueued() { QCoreApplication::sendPostedEvents(); }

  platform::NotificationCenter center_;
  int cancels_ = 0;
};

TEST_F(CalibrationDisplayOnMainThread, ShownFullScreenOnTopWithTheKeyboard) {
  QtCalibrationDisplay display;
  display.drawBlueCalPoint(10, 10);  // before any window: nothing happens
  display.show();
  runQueued();
  EXPECT_EQ(display.window(), nullptr);

  display.prepare();
  runQueued();
  ASSERT_NE(display.window(), nullptr);
  EXPECT_FALSE(display.isWindowVisible());
  EXPECT_TRUE(display.window()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(display.window()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(display.picture().size(), QGuiApplication::primaryScreen()->size());
  EXPECT_TRUE(allWhite(display.picture()));

  display.show();
  runQueued();
  EXPECT_TRUE(display.isWindowVisible());
  EXPECT_EQ(display.window()->geometry(), QGuiApplication::primaryScreen()->geometry());
  EXPECT_EQ(display.view()->geometry(), QRect(QPoint(0, 0), display.window()->size()));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), display.window());
  EXPECT_EQ(QApplication::focusWidget(), display.view());

  display.drawBlueCalPoint(92, 492);
  display.flashBluePoint();
  display.hide();
  runQueued();
  EXPECT_FALSE(display.isWindowVisible());
  expectLook(display.picture(), {92, 492}, kGreen);

  // A new run starts from a white, hidden window without the old flash.
  display.prepare();
  runQueued();
  EXPECT_FALSE(display.isWindowVisible());
  EXPECT_FALSE(display.isFlashing());
  EXPECT_TRUE(allWhite(display.picture()));
}

// On a dispatcher it shares, the display's calls take their turn among the other work, and the
// calls still queued when it goes are dropped, as they are with a dispatcher of its own.
TEST_F(CalibrationDisplayOnMainThread, SharedDispatcherKeepsTheOrderAndDropsCallsLeftBehind) {
  platform::QueueDispatcher mainThread;
  const qsizetype windowsBefore = QApplication::topLevelWidgets().size();
  {
    QtCalibrationDisplay display(mainThread);
    bool windowBefore = true, windowAfter = false;
    mainThread.post([&] { windowBefore = display.window() != nullptr; });
    display.prepare();
    mainThread.post([&] { windowAfter = display.window() != nullptr; });
    EXPECT_EQ(mainThread.drain(), 3u);
    EXPECT_FALSE(windowBefore);
    EXPECT_TRUE(windowAfter);
    display.prepare();
    display.show();
  }
  EXPECT_EQ(mainThread.drain(), 2u);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
}

TEST_F(CalibrationDisplayOnMainThread, OnlyEscapeCancelsAndLogs) {
  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  runQueued();
  QCoreApplication::processEvents();
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int cancels;
  } cases[] = {
      {"A", Qt::Key_A, Qt::NoModifier, 0},
      {"Return", Qt::Key_Return, Qt::NoModifier, 0},
      {"Space", Qt::Key_Space, Qt::NoModifier, 0},
      {"Control-Q", Qt::Key_Q, Qt::ControlModifier, 0},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cancels_ = 0;
    platform::DiagCapture log;
    // To the view, which has the focus; the window must see the key through it.
    QTest::keyClick(display.view(), c.key, c.modifiers);
    EXPECT_EQ(cancels_, c.cancels);
    EXPECT_EQ(log.text(), c.cancels ? "key code = 35, post message CancelCalibrating.\n" : "");
    EXPECT_TRUE(display.isWindowVisible());
  }
}

// Closed by the window manager (Alt+F4), the window cancels the calibration as Escape does
// rather than leave it running unseen.
TEST_F(CalibrationDisplayOnMainThread, ClosingTheWindowCancelsTheCalibration) {
  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  runQueued();
  platform::DiagCapture log;
  EXPECT_TRUE(display.window()->close());
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(log.text(), "window closed, post message CancelCalibrating.\n");
}

TEST_F(CalibrationDisplayOnMainThread, KeysTriggerNoShortcutOfOtherWindows) {
  QWidget other;
  other.show();
  QAction action(&other);
  action.setShortcut(QKeySequence(Qt::Key_A));
  action.setShortcutContext(Qt::ApplicationShortcut);
  other.addAction(&action);
  int triggered = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });

  // The shortcut works from an ordinary active window...
  QWidget plain;
  plain.show();
  plain.activateWindow();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), &plain);
  QTest::keyClick(&plain, Qt::Key_A);
  ASSERT_EQ(triggered, 1);

  // ...and not from the calibration window.
  QtCalibrationDisplay display;
  display.prepare();
  display.show();
  runQueued();
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::activeWindow(), display.window());
  QTest::keyClick(display.view(), Qt::Key_A);
  EXPECT_EQ(triggered, 1);
}

}  // namespace
}  // namespace penwise
