// What the calibration thread asks of the full-screen calibration display.
#pragma once

namespace penwise {

// The driver's display forwards each call to the main thread, in the order made, and returns
// at once; the calibration thread keeps its own pauses between the calls. Points are box corners
// in window coordinates (origin at the bottom left, y upward), as the targets are placed.
class CalibrationDisplay {
 public:
  virtual ~CalibrationDisplay() = default;
  // Drops the old window and view and makes new ones, hidden, covering the main screen.
  virtual void prepare() = 0;
  // Shows the window, topmost and with the keyboard, or hides it.
  virtual void show() = 0;
  virtual void hide() = 0;
  // A waiting target at p (it becomes the one that flashes), a done target, the flash toggled,
  // and the picture cleared.
  virtual void drawBlueCalPoint(float x, float y) = 0;
  virtual void drawBlackCalPoint(float x, float y) = 0;
  virtual void flashBluePoint() = 0;
  virtual void emptyContent() = 0;
};

}  // namespace penwise
