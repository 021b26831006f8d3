// The event steps on the pointer-event service and on the window system's injection.
#include "engine/pointer/event_output.h"

#include <cmath>
#include <limits>

#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "platform/event_service.h"

namespace penwise {

namespace {

platform::EventService* hidSystem() {
  return gServices.eventService;
}

platform::WindowEventService* windowSystem() {
  return gServices.windowEvents;
}

bool windowPath() {
  return macosx10_3.load(std::memory_order_relaxed);
}

void setMouseLocation(float x, float y) {
  uint32_t connection = gConnection.connect.load(std::memory_order_relaxed);
  if (connection == 0 || !hidSystem()) return;
  hidSystem()->setMouseLocation(connection, truncatePixel(x), truncatePixel(y));
}

void postEvent(uint32_t connection, int32_t type, float x, float y) {
  if (connection == 0 || !hidSystem()) return;
  // The location's halves are the low 16 bits of each truncated coordinate, two's complement.
  auto x16 = static_cast<int16_t>(static_cast<uint16_t>(truncatePixel(x)));
  auto y16 = static_cast<int16_t>(static_cast<uint16_t>(truncatePixel(y)));
  hidSystem()->postEvent(connection, type, platform::packLocation(x16, y16));
}

void postMouseEvent(float x, float y, bool moveCursor, int buttons, bool b1, bool b2 = false) {
  if (auto* w = windowSystem()) w->postMouseEvent(x, y, moveCursor, buttons, b1, b2);
}

uint32_t connection() {
  return gConnection.connect.load(std::memory_order_relaxed);
}

}  // namespace

int32_t truncatePixel(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void mouse_click(uint32_t connection, int down, float x, float y) {
  postEvent(connection, down ? platform::kLeftButtonDown : platform::kLeftButtonUp, x, y);
}

void mouse_click_r(uint32_t connection, int down, float x, float y) {
  postEvent(connection, down ? platform::kRightButtonDown : platform::kRightButtonUp, x, y);
}

void pressAt(double x, double y) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (windowPath()) return postMouseEvent(fx, fy, true, 1, true);
  setMouseLocation(fx, fy);
  mouse_click(connection(), 1, fx, fy);
}

void moveTo(double x, double y) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  // The window path states the whole button state with every event, and a move always says
  // the left button is down, whatever the machine believes.
  if (windowPath()) return postMouseEvent(fx, fy, true, 1, true);
  setMouseLocation(fx, fy);
}

void releaseAt(double x, double y) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (windowPath()) return postMouseEvent(fx, fy, false, 1, false);
  setMouseLocation(fx, fy);
  mouse_click(connection(), 0, fx, fy);
}

void bareReleaseAt(double x, double y) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (windowPath()) return postMouseEvent(fx, fy, false, 1, false);
  mouse_click(connection(), 0, fx, fy);
}

void bareClickAt(double x, double y) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (windowPath()) {
    postMouseEvent(fx, fy, true, 1, true);
    postMouseEvent(fx, fy, true, 1, false);
    return;
  }
  mouse_click(connection(), 1, fx, fy);
  mouse_click(connection(), 0, fx, fy);
}

void rightClickAt(double x, double y, bool moveCursor) {
  auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (windowPath()) {
    postMouseEvent(fx, fy, true, 2, false, true);
    postMouseEvent(fx, fy, moveCursor, 2, false, false);
    return;
  }
  mouse_click_r(connection(), 1, fx, fy);
  mouse_click_r(connection(), 0, fx, fy);
}

void moveCursorToPoint(float x, float y) {
  // The window system can place the pointer without an input event, whichever path the events
  // take; only where it is missing (no X display) does the pointer device move it.
  if (auto* w = windowSystem()) return w->moveCursorToPoint(x, y);
  if (windowPath()) return;
  uint32_t c = connection();
  if (c != 0 && hidSystem()) hidSystem()->moveCursorToPoint(c, x, y);
}

}  // namespace penwise
