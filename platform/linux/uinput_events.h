// The pointer-event service on Linux: an absolute pointer device of our own made through uinput.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_service.h"
#include "platform/screen.h"

struct libevdev;
struct libevdev_uinput;

namespace penwise::platform::linux_ {

// The device's name as the input layer lists it.
inline constexpr const char* kPointerDeviceName = "Penwise Pen";
// Both absolute axes cover 0..kAbsoluteMax.
inline constexpr int32_t kAbsoluteMax = 32767;

// One input event as the kernel takes it.
struct PointerInputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  friend bool operator==(const PointerInputEvent&, const PointerInputEvent&) = default;
};

// The axis value that the compositor maps back onto the main-screen pixel `pixel`: libinput
// spreads the range over the desktop as value * extent / (kAbsoluteMax + 1), so the value aims
// at the pixel's centre; `offset` is the main screen's place in the desktop. Values beyond the
// desktop are clamped to the range. Nothing when the extent is unusable or a number is not
// finite.
std::optional<int32_t> absoluteAxisValue(double pixel, double offset, double extent);

// The events that put the pointer on the device pixel that holds main-screen point (x, y); none
// when the layout cannot place it.
std::vector<PointerInputEvent> pointerMoveEvents(const DesktopLayout& layout, double x, double y);
// The events of a button change (PointerEventType); none for another type.
std::vector<PointerInputEvent> pointerButtonEvents(int32_t type);
// A button change at main-screen pixel (x, y), in one report: an input event carries no place of
// its own, so the pointer is put there with it. Only the button when the layout cannot place it;
// none for another type.
std::vector<PointerInputEvent> pointerButtonEventsAt(const DesktopLayout& layout, int32_t type,
                                                     double x, double y);

struct FreeDeviceDescription {
  void operator()(libevdev* description) const;
};
using DeviceDescription = std::unique_ptr<libevdev, FreeDeviceDescription>;
// What the device is made from: its name, axes and buttons; null when out of memory.
DeviceDescription pointerDeviceDescription();

// The platform-log text for a device that cannot be made, `error` being an errno value.
std::string pointerDeviceFailureText(int error);

class UinputEventService : public EventService {
 public:
  // `screen` (not owned, may be null: moves then go nowhere) is asked for the layout at every
  // move, since outputs come and go while the driver runs.
  explicit UinputEventService(const MainScreen* screen);
  ~UinputEventService() override;
  UinputEventService(const UinputEventService&) = delete;
  UinputEventService& operator=(const UinputEventService&) = delete;

  // Makes a new device; 0 when that fails, which the platform log hears of once per process.
  uint32_t open() override;
  void close(uint32_t handle) override;
  void setMouseLocation(uint32_t handle, int32_t x, int32_t y) override;
  // A uinput button event cannot carry a location: the pointer stays where the last move put it.
  void postEvent(uint32_t handle, int32_t type, uint32_t location) override;
  // uinput can only move the pointer by input, so this is a move to the point's device pixel.
  void moveCursorToPoint(uint32_t handle, float x, float y) override;

 private:
  void send(uint32_t handle, const std::vector<PointerInputEvent>& events);
  DesktopLayout layout() const;

  const MainScreen* screen_;
  // The report thread opens and closes while the tracking thread writes.
  std::mutex lock_;
  std::map<uint32_t, libevdev_uinput*> devices_;
  uint32_t nextHandle_ = 1;
};

}  // namespace penwise::platform::linux_
