// The pointer-event service on Linux: an absolute pointer device of our own made through uinput.
#include "platform/linux/uinput_events.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/access_problem.h"
#include "platform/log.h"

namespace penwise::platform::linux_ {

std::optional<int32_t> absoluteAxisValue(double pixel, double offset, double extent) {
  if (!std::isfinite(pixel) || !std::isfinite(offset) || !std::isfinite(extent) || extent <= 0)
    return std::nullopt;
  double value = std::floor((offset + pixel + 0.5) * (kAbsoluteMax + 1.0) / extent);
  if (value < 0) value = 0;
  if (value > kAbsoluteMax) value = kAbsoluteMax;
  return static_cast<int32_t>(value);
}

std::vector<PointerInputEvent> pointerMoveEvents(const DesktopLayout& layout, double x, double y) {
  if (!std::isfinite(layout.scale) || layout.scale <= 0) return {};
  DesktopPixel device = desktopPixel(layout, x, y);
  auto ax = absoluteAxisValue(device.x, 0, layout.desktopWidth);
  auto ay = absoluteAxisValue(device.y, 0, layout.desktopHeight);
  if (!ax || !ay) return {};
  return {{EV_ABS, ABS_X, *ax}, {EV_ABS, ABS_Y, *ay}, {EV_SYN, SYN_REPORT, 0}};
}

std::vector<PointerInputEvent> pointerButtonEvents(int32_t type) {
  uint16_t button = 0;
  int32_t down = 0;
  switch (type) {
    case kLeftButtonDown:
      button = BTN_LEFT, down = 1;
      break;
    case kLeftButtonUp:
      button = BTN_LEFT, down = 0;
      break;
    case kRightButtonDown:
      button = BTN_RIGHT, down = 1;
      break;
    case kRightButtonUp:
      button = BTN_RIGHT, down = 0;
      break;
    default:
      return {};
  }
  return {{EV_KEY, button, down}, {EV_SYN, SYN_REPORT, 0}};
}

std::vector<PointerInputEvent> pointerButtonEventsAt(const DesktopLayout& layout, int32_t type,
                                                     double x, double y) {
  std::vector<PointerInputEvent> button = pointerButtonEvents(type);
  if (button.empty()) return button;
  std::vector<PointerInputEvent> events = pointerMoveEvents(layout, x, y);
  if (!events.empty()) events.pop_back();  // one report: the move's SYN_REPORT is the button's
  events.insert(events.end(), button.begin(), button.end());
  return events;
}

void FreeDeviceDescription::operator()(libevdev* description) const {
  libevdev_free(description);
}

DeviceDescription pointerDeviceDescription() {
  DeviceDescription description(libevdev_new());
  if (!description) return nullptr;
  libevdev* d = description.get();
  libevdev_set_name(d, kPointerDeviceName);
  libevdev_set_id_bustype(d, BUS_VIRTUAL);
  input_absinfo axis{};
  axis.minimum = 0;
  axis.maximum = kAbsoluteMax;
  // No INPUT_PROP_DIRECT (a touch screen) and no INPUT_PROP_POINTER (a touchpad): with absolute
  // axes and mouse buttons alone, X11 and Wayland take it for an absolute mouse.
  libevdev_enable_event_type(d, EV_ABS);
  libevdev_enable_event_code(d, EV_ABS, ABS_X, &axis);
  libevdev_enable_event_code(d, EV_ABS, ABS_Y, &axis);
  libevdev_enable_event_type(d, EV_KEY);
  libevdev_enable_event_code(d, EV_KEY, BTN_LEFT, nullptr);
  libevdev_enable_event_code(d, EV_KEY, BTN_RIGHT, nullptr);
  libevdev_enable_event_type(d, EV_SYN);
  libevdev_enable_event_code(d, EV_SYN, SYN_REPORT, nullptr);
  return description;
}

std::string pointerDeviceFailureText(int error) {
  std::string text = std::string("Cannot create the pointer device \"") + kPointerDeviceName +
                     "\": " + std::strerror(error);
  if (error == EACCES || error == EPERM)
    text +=
        "; the user needs read and write access to /dev/uinput, which Penwise's udev rule "
        "gives: install it (/usr/lib/udev/rules.d/70-penwise.rules, part of the package) and "
        "log in again";
  return text + ".";
}

UinputEventService::UinputEventService(const MainScreen* screen) : screen_(screen) {}

UinputEventService::~UinputEventService() {
  std::lock_guard lock(lock_);
  for (auto& [handle, device] : devices_) libevdev_uinput_destroy(device);
}

uint32_t UinputEventService::open() {
  DeviceDescription description = pointerDeviceDescription();
  libevdev_uinput* input = nullptr;
  int status = description ? libevdev_uinput_create_from_device(
                                 description.get(), LIBEVDEV_UINPUT_OPEN_MANAGED, &input)
                           : -ENOMEM;
  if (status != 0) {
    // The failure is the same at every unit connection: the user hears of it once.
    reportAccessProblem(pointerDeviceFailureText(-status));
    return 0;
  }

  std::lock_guard lock(lock_);
  uint32_t handle = nextHandle_;
  while (handle == 0 || devices_.count(handle) != 0) ++handle;
  nextHandle_ = handle + 1;
  devices_[handle] = input;
  return handle;
}

void UinputEventService::close(uint32_t handle) {
  std::lock_guard lock(lock_);
  auto found = devices_.find(handle);
  if (found == devices_.end()) return;
  libevdev_uinput_destroy(found->second);
  devices_.erase(found);
}

void UinputEventService::setMouseLocation(uint32_t handle, int32_t x, int32_t y) {
  send(handle, pointerMoveEvents(layout(), x, y));
}

void UinputEventService::postEvent(uint32_t handle, int32_t type, uint32_t location) {
  // The HID event service clicks at the event's location; an input device clicks where its
  // pointer is, so a click posted without a move before it (a tap, a right click) is put there.
  send(handle, pointerButtonEventsAt(layout(), type, locationX(location), locationY(location)));
}

void UinputEventService::moveCursorToPoint(uint32_t handle, float x, float y) {
  send(handle, pointerMoveEvents(layout(), x, y));
}

DesktopLayout UinputEventService::layout() const {
  return screen_ != nullptr ? screen_->layout() : DesktopLayout{};
}

void UinputEventService::send(uint32_t handle, const std::vector<PointerInputEvent>& events) {
  std::lock_guard lock(lock_);
  auto found = devices_.find(handle);
  if (found == devices_.end()) return;
  // A failed write is not retried: the next step brings the pointer up to date.
  for (const auto& event : events)
    libevdev_uinput_write_event(found->second, event.type, event.code, event.value);
}

}  // namespace penwise::platform::linux_
