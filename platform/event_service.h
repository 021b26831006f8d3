// The two paths synthetic mouse input can take: the system's pointer-event service (a pointer
// device of our own) and the window system's event injection.
#pragma once

#include <cstdint>

namespace penwise::platform {

// Button event types of the pointer-event service.
enum PointerEventType : int32_t {
  kLeftButtonDown = 1,
  kLeftButtonUp = 2,
  kRightButtonDown = 3,
  kRightButtonUp = 4,
};

// An event location: x in the low and y in the high 16 bits, each two's complement.
constexpr uint32_t packLocation(int16_t x, int16_t y) {
  return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
constexpr int16_t locationX(uint32_t location) {
  return static_cast<int16_t>(location & 0xFFFF);
}
constexpr int16_t locationY(uint32_t location) {
  return static_cast<int16_t>(location >> 16);
}

// The pointer-event service. A connection is opened by the report thread with the unit and
// closed when it ends; the engine never calls the event operations with handle 0. Positions
// are pixels of the main screen. Every call is made on one thread at a time; nothing is read
// back.
class EventService {
 public:
  virtual ~EventService() = default;
  // A non-zero handle, or 0 when the service cannot be reached.
  virtual uint32_t open() = 0;
  virtual void close(uint32_t handle) = 0;
  // Moves the pointer without a button change.
  virtual void setMouseLocation(uint32_t handle, int32_t x, int32_t y) = 0;
  // A button event (PointerEventType) carrying its location.
  virtual void postEvent(uint32_t handle, int32_t type, uint32_t location) = 0;
  // Puts the pointer somewhere as the system's own cursor placement does: no input event is
  // meant, though a back end that can only move the pointer by input may send a move.
  virtual void moveCursorToPoint(uint32_t handle, float x, float y) = 0;
};

// The window system's event injection: every event states the whole button state.
class WindowEventService {
 public:
  virtual ~WindowEventService() = default;
  // button1 is the left and button2 the right button; buttonCount (1 or 2) says how many of
  // them the event states, so button2Down means nothing when it is 1. With moveCursor the
  // pointer goes to (x, y) first.
  virtual void postMouseEvent(float x, float y, bool moveCursor, int buttonCount, bool button1Down,
                              bool button2Down) = 0;
  // Puts the pointer at (x, y) without a button change.
  virtual void moveCursorToPoint(float x, float y) = 0;
};

}  // namespace penwise::platform
