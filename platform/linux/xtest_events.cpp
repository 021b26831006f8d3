// The window system's event injection on Linux: XTest on the X display.
#include "platform/linux/xtest_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace penwise::platform::linux_ {

namespace {

constexpr unsigned kLeftButton = 1;
constexpr unsigned kRightButton = 3;

// Root coordinates travel as 16-bit values: a wider one would wrap to the far side.
int rootCoordinate(double value) {
  constexpr double kLow = std::numeric_limits<int16_t>::min();
  constexpr double kHigh = std::numeric_limits<int16_t>::max();
  return static_cast<int>(std::clamp(value, kLow, kHigh));
}

}  // namespace

std::unique_ptr<XTestEventService> XTestEventService::open(const char* display,
                                                           const MainScreen* screen) {
  Display* connection = XOpenDisplay(display);
  if (connection == nullptr) return nullptr;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(connection);
    return nullptr;
  }
  return std::unique_ptr<XTestEventService>(new XTestEventService(connection, screen));
}

XTestEventService::XTestEventService(Display* display, const MainScreen* screen)
    : display_(display), screen_(screen) {}

XTestEventService::~XTestEventService() {
  std::lock_guard lock(lock_);
  XCloseDisplay(display_);
}

void XTestEventService::postMouseEvent(float x, float y, bool moveCursor, int buttonCount,
                                       bool button1Down, bool button2Down) {
  std::lock_guard lock(lock_);
  if (moveCursor) moveLocked(x, y);
  struct Change {
    bool stated;
    bool down;
    bool& posted;
    unsigned button;
  } changes[] = {
      {buttonCount >= 1, button1Down, leftDown_, kLeftButton},
      {buttonCount >= 2, button2Down, rightDown_, kRightButton},
  };
  // Releases before presses, so that a change from one button to the other is never a chord.
  for (bool press : {false, true}) {
    for (auto& change : changes) {
      if (!change.stated || change.down != press || change.posted == press) continue;
      XTestFakeButtonEvent(display_, change.button, press, CurrentTime);
      change.posted = press;
    }
  }
  XFlush(display_);
}

void XTestEventService::moveCursorToPoint(float x, float y) {
  std::lock_guard lock(lock_);
  moveLocked(x, y);
  XFlush(display_);
}

void XTestEventService::moveLocked(float x, float y) {
  DesktopLayout layout = screen_ != nullptr ? screen_->layout() : DesktopLayout{};
  if (!std::isfinite(layout.scale) || layout.scale <= 0) return;
  DesktopPixel root = desktopPixel(layout, x, y);
  double rootX = root.x, rootY = root.y;
  if (!std::isfinite(rootX) || !std::isfinite(rootY)) return;
  // Screen -1: the screen the pointer is on, which holds the whole desktop.
  XTestFakeMotionEvent(display_, -1, rootCoordinate(rootX), rootCoordinate(rootY), CurrentTime);
}

}  // namespace penwise::platform::linux_
