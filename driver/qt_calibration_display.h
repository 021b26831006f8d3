// The calibration display on Qt: the engine's display calls carried over to the main thread.
#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

#include "driver/calibration_window.h"
#include "engine/calibration/calibration_display.h"
#include "platform/dispatcher.h"

namespace penwise {

class QtMainThreadDispatcher;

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
  // Queues its calls on `mainThread`, among the other work for the main thread; the dispatcher
  // may outlive the display.
  explicit QtCalibrationDisplay(platform::MainThreadDispatcher& mainThread);
  // Queues its calls on a QtMainThreadDispatcher of its own.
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
  // Queues `work` behind the calls made before it; it is dropped when it comes up after the
  // display has gone.
  void post(std::function<void()> work);

  // Declared first so that it goes last, with the calls still queued on it.
  std::unique_ptr<QtMainThreadDispatcher> ownDispatcher_;
  platform::MainThreadDispatcher* mainThread_;
  std::unique_ptr<MiniWindow> window_;
  PaintView* view_ = nullptr;  // owned by window_
  // Declared last so that it goes first: the queued calls, which use the members above, look at
  // it before anything else and find the display gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace penwise
