// USB hot-plug notices on Linux from a udev monitor, and the listing of devices plugged in now.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/hotplug.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace penwise::platform::linux_ {

// A USB vendor or product ID as sysfs writes it: exactly four hex digits, in either case.
bool parseUsbId(std::string_view text, uint16_t& id);

// The location identifier of a device on bus `busnum` (decimal, as sysfs writes it) reached
// through the port chain `devpath` ("1.4.2"; "" or "0" for the root hub): the bus in the top
// byte, then one nibble per port from the high end. Returns 0, -EINVAL for malformed text
// (`locationId` untouched), or -ERANGE when the bus is above 255 (untouched), a port above 15 or
// the chain longer than six ports: then `locationId` holds the bus and the ports before the
// first one that does not fit, since a clamped port would pass for another device's location.
int locationIdFor(std::string_view busnum, std::string_view devpath, uint32_t& locationId);

// The handle of a device: bus number << 8 | device address, as lsusb shows them. False when
// either cannot be read; the caller then numbers the device itself.
bool usbHandleFor(std::string_view busnum, std::string_view devnum, uint32_t& handle);

// Decides which added and removed USB devices are the unit, and remembers the units seen, by
// path, so that removals (which come without attributes) can be matched and nothing is
// announced twice.
class UsbEventFilter {
 public:
  UsbEventFilter() = default;
  UsbEventFilter(uint16_t vendorId, uint16_t productId)
      : vendorId_(vendorId), productId_(productId) {}

  // Whether the IDs, as read from sysfs, are the unit's.
  bool wants(std::string_view idVendor, std::string_view idProduct) const;
  // True when the device is the unit and its path is not known yet; it is known from then on.
  bool onAdd(const UsbDevice& device, std::string_view idVendor, std::string_view idProduct);
  // True when the path is a known unit, whose record from its arrival is handed back in
  // `device`; the path is forgotten.
  bool onRemove(std::string_view path, UsbDevice& device);
  // The record of a known unit, or null.
  const UsbDevice* known(std::string_view path) const;

 private:
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  std::map<std::string, UsbDevice, std::less<>> known_;
};

class UdevHotplug : public UsbHotplug {
 public:
  UdevHotplug();
  ~UdevHotplug() override;
  UdevHotplug(const UdevHotplug&) = delete;
  UdevHotplug& operator=(const UdevHotplug&) = delete;

  int open() override;
  int watch(uint16_t vendorId, uint16_t productId) override;
  std::vector<UsbDevice> present() override;
  int run(UsbHotplugObserver& observer) override;
  void stop() override;
  void close() override;

 private:
  UsbDevice describe(udev_device* device);

  int stopFd_ = -1;  // made in the constructor so that a stop() before run() is kept
  int stopError_ = 0;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  bool watching_ = false;
  uint16_t vendorId_ = 0;
  uint16_t productId_ = 0;
  UsbEventFilter filter_;
  // Handles for devices whose bus or address cannot be read; above any bus << 8 | address.
  uint32_t nextFallbackHandle_ = 0x10000;
};

}  // namespace penwise::platform::linux_
