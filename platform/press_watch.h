// The left-button presses the engine posts, seen on their way to the pointer back end in use,
// for whatever wants to know where the pen pressed (the calibration check).
#pragma once

#include <functional>
#include <mutex>

#include "platform/event_service.h"

namespace penwise::platform {

// Stands in front of the back ends the program chose and hands every call on to them unchanged;
// on the way it tells its listener of each left-button press, on either path: a left down on
// the pointer-event service, or an injected event whose left button goes from up to down (the
// window path states the button with every event, moves included).
class PressWatch final : public EventService, public WindowEventService {
 public:
  // A press at (x, y), main-screen pixels; called on the thread that posted the press.
  using Listener = std::function<void(double x, double y)>;

  // Either back end may be missing; its path then stays missing (null below).
  PressWatch(EventService* events, WindowEventService* window);

  // What the engine's services are to be: this watch in front of each back end that is there.
  EventService* eventService() { return events_ ? this : nullptr; }
  WindowEventService* windowEvents() { return window_ ? this : nullptr; }

  // Replaces the listener; none stops the telling. Once this returns, the listener it replaced
  // runs no more and is not called again, so that its owner may go.
  void listen(Listener listener);

  uint32_t open() override;
  void close(uint32_t handle) override;
  void setMouseLocation(uint32_t handle, int32_t x, int32_t y) override;
  void postEvent(uint32_t handle, int32_t type, uint32_t location) override;
  void moveCursorToPoint(uint32_t handle, float x, float y) override;

  void postMouseEvent(float x, float y, bool moveCursor, int buttonCount, bool button1Down,
                      bool button2Down) override;
  void moveCursorToPoint(float x, float y) override;

 private:
  void pressed(double x, double y);

  EventService* events_;
  WindowEventService* window_;
  std::mutex lock_;
  Listener listener_;
  // The left button as the window path last stated it.
  bool windowLeftDown_ = false;
};

}  // namespace penwise::platform
