// The window system's event injection on Linux: XTest on the X display.
#pragma once

#include <memory>
#include <mutex>

#include "platform/event_service.h"
#include "platform/screen.h"

typedef struct _XDisplay Display;

namespace penwise::platform::linux_ {

class XTestEventService : public WindowEventService {
 public:
  // A connection to `display` (null: $DISPLAY); null when the display cannot be opened or has
  // no XTEST extension. `screen` (not owned, may be null: no offset) gives the main screen's
  // place in the root window at every event.
  static std::unique_ptr<XTestEventService> open(const char* display, const MainScreen* screen);
  ~XTestEventService() override;
  XTestEventService(const XTestEventService&) = delete;
  XTestEventService& operator=(const XTestEventService&) = delete;

  // The window system delivers buttons where the pointer is, so without moveCursor the buttons
  // act at the pointer, not at (x, y). Only buttons whose stated state differs from the last
  // one posted here are pressed or released, releases first.
  void postMouseEvent(float x, float y, bool moveCursor, int buttonCount, bool button1Down,
                      bool button2Down) override;
  void moveCursorToPoint(float x, float y) override;

 private:
  XTestEventService(Display* display, const MainScreen* screen);
  // Caller holds lock_.
  void moveLocked(float x, float y);

  // Made and closed on one thread, used on another.
  std::mutex lock_;
  Display* display_;
  const MainScreen* screen_;
  bool leftDown_ = false;
  bool rightDown_ = false;
};

}  // namespace penwise::platform::linux_
