// The presses the engine posts, told to a listener on their way to the back end.
#include "platform/press_watch.h"

namespace penwise::platform {

PressWatch::PressWatch(EventService* events, WindowEventService* window)
    : events_(events), window_(window) {}

void PressWatch::listen(Listener listener) {
  // The lock is held while a listener runs: taking it here waits out a call under way.
  std::lock_guard lock(lock_);
  listener_ = std::move(listener);
}

void PressWatch::pressed(double x, double y) {
  std::lock_guard lock(lock_);
  if (listener_) listener_(x, y);
}

uint32_t PressWatch::open() {
  return events_->open();
}

void PressWatch::close(uint32_t handle) {
  events_->close(handle);
}

void PressWatch::setMouseLocation(uint32_t handle, int32_t x, int32_t y) {
  events_->setMouseLocation(handle, x, y);
}

void PressWatch::postEvent(uint32_t handle, int32_t type, uint32_t location) {
  // Told after the back end has the press, so that the listener never learns of a press that
  // the desktop has not been sent yet.
  events_->postEvent(handle, type, location);
  if (type == kLeftButtonDown) pressed(locationX(location), locationY(location));
}

void PressWatch::moveCursorToPoint(uint32_t handle, float x, float y) {
  events_->moveCursorToPoint(handle, x, y);
}

void PressWatch::postMouseEvent(float x, float y, bool moveCursor, int buttonCount,
                                bool button1Down, bool button2Down) {
  window_->postMouseEvent(x, y, moveCursor, buttonCount, button1Down, button2Down);
  bool press;
  {
    std::lock_guard lock(lock_);
    press = button1Down && !windowLeftDown_;
    windowLeftDown_ = button1Down;
  }
  if (press) pressed(x, y);
}

void PressWatch::moveCursorToPoint(float x, float y) {
  window_->moveCursorToPoint(x, y);
}

}  // namespace penwise::platform
