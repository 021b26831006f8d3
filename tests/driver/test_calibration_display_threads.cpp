// The calibration display driven from another thread, as the calibration thread drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <atomic>
#include <thread>

#include "driver/qt_calibration_display.h"
#include "tests/driver/qt_test_app.h"

namespace penwise {
namespace {

bool looksLike(QColor seen, QColor expected) {
  return std::abs(seen.red() - expected.red()) <= 2 &&
         std::abs(seen.green() - expected.green()) <= 2 &&
         std::abs(seen.blue() - expected.blue()) <= 2;
}

const QColor kWhite(255, 255, 255), kBlack(0, 0, 0);
const QColor kGreen(26, 204, 26);  // red 0.1, green 0.8, blue 0.1

// 49 targets on a 7 × 7 grid that fits an 800 × 600 screen.
constexpr int kTargets = 49;
QPoint cornerOf(int target) {
  return {40 + (target % 7) * 110, 40 + (target / 7) * 80};
}

// The ring colour and whether the centre is white, in a 16 × 16 image of one target's box.
struct Target {
  QColor ring;
  bool whiteCentre;
};
Target targetIn(const QImage& box) {
  return {box.pixelColor(8 + 5, 8), looksLike(box.pixelColor(8, 8), kWhite)};
}

// ThreadSanitizer cannot see Qt's own locks (the uninstrumented library's futex mutexes), and
// reports Qt's event list and paint workers as races: when the main thread posts events to itself
// (a window being made, a large repaint) while another thread posts to it, and when Qt paints a
// large area with its pool of worker threads. So the window is made before the other thread
// starts, stays hidden, and only small areas are painted; the main thread still runs the queued
// calls while the other thread makes them. Showing and hiding are tested on the main thread.
TEST(CalibrationDisplayThreads, CallsFromAnotherThreadArriveInOrder) {
  QSize screen = QGuiApplication::primaryScreen()->size();
  ASSERT_TRUE(screen.width() >= 800 && screen.height() >= 600);
  QtCalibrationDisplay display;
  display.prepare();
  QCoreApplication::sendPostedEvents();
  ASSERT_NE(display.view(), nullptr);
  std::atomic<bool> finished{false};
  int calls = 0;
  constexpr int kClearedAfter = 23;  // the picture is emptied once this target is done
  constexpr int kLastFlashes = 7;
  std::thread calibration([&] {
    for (int t = 0; t + 1 < kTargets; ++t) {
      QPoint p = cornerOf(t);
      display.drawBlueCalPoint(p.x(), p.y());
      display.flashBluePoint();
      display.flashBluePoint();
      display.drawBlackCalPoint(p.x(), p.y());
      calls += 4;
      if (t == kClearedAfter) {
        display.emptyContent();
        ++calls;
      }
    }
    QPoint last = cornerOf(kTargets - 1);
    display.drawBlueCalPoint(last.x(), last.y());
    ++calls;
    for (int i = 0; i < kLastFlashes; ++i, ++calls) display.flashBluePoint();
    finished = true;
  });
  while (!finished) QCoreApplication::processEvents();
  calibration.join();
  QCoreApplication::sendPostedEvents();
  ASSERT_GE(calls, 200);

  EXPECT_FALSE(display.isWindowVisible());
  EXPECT_TRUE(display.isFlashing());  // an odd number of flashes on the last target
  ASSERT_EQ(display.picture().size(), screen);
  for (int t = 0; t < kTargets; ++t) {
    SCOPED_TRACE(t);
    QPoint p = cornerOf(t);
    QRect box(p.x(), screen.height() - p.y() - 16, 16, 16);  // y downward
    Target drawn = targetIn(display.picture().copy(box));
    Target shown = targetIn(display.screenShot(box));
    QColor ring = t <= kClearedAfter ? kWhite : t + 1 < kTargets ? kBlack : kGreen;
    QColor shownRing = t + 1 < kTargets ? ring : kBlack;  // the overlay is up
    EXPECT_TRUE(looksLike(drawn.ring, ring)) << drawn.ring.name().toStdString();
    EXPECT_TRUE(looksLike(shown.ring, shownRing)) << shown.ring.name().toStdString();
    EXPECT_TRUE(drawn.whiteCentre);
    EXPECT_TRUE(shown.whiteCentre);
  }
}

}  // namespace
}  // namespace penwise
