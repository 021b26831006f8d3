// USB hot-plug notices for one vendor and product, delivered on the thread that runs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace penwise::platform {

struct UsbDevice {
  uint32_t handle = 0;  // stable for the device's life on the bus; shown in the log
  std::string name;     // product name, empty when it cannot be read
  std::string path;     // identifies the device at its removal, when its attributes are gone
  // 0 when the location is known; a negative errno otherwise.
  int locationStatus = 0;
  // Bus number in the top byte, then one nibble per hub port, as USB location identifiers go.
  uint32_t locationId = 0;
};

class UsbHotplugObserver {
 public:
  virtual ~UsbHotplugObserver() = default;
  virtual void arrived(const UsbDevice& device) = 0;
  virtual void removed(const UsbDevice& device) = 0;
};

// All calls but stop() come from one thread, which owns every object behind them.
class UsbHotplug {
 public:
  virtual ~UsbHotplug() = default;
  // Connects to the device manager. 0, or a negative errno.
  virtual int open() = 0;
  // Starts listening for the unit's arrivals and removals; done before present() so that a
  // unit plugged in between is not missed. 0, or a negative errno.
  virtual int watch(uint16_t vendorId, uint16_t productId) = 0;
  // The matching devices that are plugged in now.
  virtual std::vector<UsbDevice> present() = 0;
  // Delivers arrivals and removals to the observer until stop(). 0 when stopped.
  virtual int run(UsbHotplugObserver& observer) = 0;
  // Ends run(); safe from any thread and from a signal handler's thread.
  virtual void stop() = 0;
  virtual void close() = 0;
};

}  // namespace penwise::platform
