// The calibration display on Qt: the engine's display calls carried over to the main thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "driver/calibration_window.h"
#include "engine/calibration/calibration_display.h"

namespace penwise {

// Runs work on the thread that made it (the main thread), one queued event per item, in the
// order posted from any thread. The work passes through a lock of our own, held while Qt's event
// is made and posted, and taken first when the event arrives: Qt's own locks are invisible to
// ThreadSanitizer, and this one orders everything that passes between the threads, Qt's event
// included, where the tool can see it.
class MainThreadCalls final : public QObject {
  Q_OBJECT

 public:
  void post(std::function<void()> work);

 private:
  Q_INVOKABLE void runOne();

  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

// Owns the calibration window and its view, which live on the main thread. Every display call
// may come from any thread (the calibration thread makes them): it is queued to the main thread
// behind the calls made before it and returns at once, so no widget is touched elsewhere. Calls
// made on the main thread are queued too, which keeps them in order with the queued ones and
// never deletes a window from inside one of its own event handlers. Calls before the first
// prepare() change nothing.
//
// Made and destroyed on the main thread, with a QApplication in place; destroy it only once no
// other thread can call it any more (calls still queued then are dropped).
class QtCalibrationDisplay final : public CalibrationDisplay {
 public:
  QtCalibrationDisplay();
  ~QtCalibrationDisplay() override;
  QtCalibrationDisplay(const QtCalibrationDisplay&) = delete;
  QtCalibrationDisplay& operator=(const QtCalibrationDisplay&) = delete;

  // A new hidden window and white view for the main screen's geometry, the old ones dropped.
  void prepare() override;
  // Full screen, in front, active and with the keyboard focus.
  void show() override;
  void hide() override;
  void drawBlueCalPoint(float x, float y) override;
  void drawBlackCalPoint(float x, float y) override;
  void flashBluePoint() override;
  void emptyContent() override;

  // Main thread only; they see the calls that have been carried out so far. Null / false / an
  // empty picture before the first prepare().
  MiniWindow* window() const { return window_.get(); }
  PaintView* view() const { return view_; }
  bool isWindowVisible() const;
  bool isFlashing() const;
  // The off-screen picture: the targets without the flash overlay.
  QImage picture() const;
  // What the screen shows, the overlay included when it flashes: the whole view, or `area` of
  // it (view coordinates: origin at the top-left, y downward).
  QImage screenShot(const QRect& area = QRect()) const;

 private:
  void makeWindow();

  std::unique_ptr<MiniWindow> window_;
  PaintView* view_ = nullptr;  // owned by window_
  // Declared last so that it goes first: its queued calls, which use the members above, are
  // dropped with it.
  MainThreadCalls mainThread_;
};

}  // namespace penwise
