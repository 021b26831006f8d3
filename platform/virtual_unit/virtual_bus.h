// A USB bus in the process: the virtual units plugged into it are found, opened and watched
// through the same interfaces as real hidraw devices.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/hotplug.h"
#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {

// The report descriptor a unit of this usage would hand the kernel: eight bytes each way, as
// a recording of the virtual unit names it.
std::vector<uint8_t> unitReportDescriptor(uint32_t usagePage, uint32_t usage);

class VirtualBus final : public platform::HidService, public platform::UsbHotplug {
 public:
  VirtualBus() = default;
  ~VirtualBus() override;

  // Plugs a unit in (a unit already plugged in stays as it is).
  void plug(const std::shared_ptr<VirtualUnit>& unit);
  // Pulls a unit out: its open interfaces report removal at once and refuse writes.
  void unplug(const std::shared_ptr<VirtualUnit>& unit);

  // HidService
  int matching(uint32_t usagePage, uint32_t usage,
               std::vector<platform::HidDeviceInfo>& out) override;
  std::unique_ptr<platform::HidInterface> createInterface(
      const platform::HidDeviceInfo& info) override;

  // UsbHotplug
  int open() override;
  int watch(uint16_t vendorId, uint16_t productId) override;
  std::vector<platform::UsbDevice> present() override;
  int run(platform::UsbHotplugObserver& observer) override;
  void stop() override;
  void close() override;

  // Fault: the device manager cannot be reached (open fails with this errno).
  void failOpen(int error) { openError_ = error; }

 private:
  struct Slot {
    std::shared_ptr<VirtualUnit> unit;
    uint64_t epoch;
    uint32_t handle;
  };
  struct Event {
    bool arrival;
    platform::UsbDevice device;
  };
  platform::UsbDevice describe(const Slot& slot) const;
  bool matchesWatch(const VirtualUnit& unit) const;

  std::mutex lock_;
  std::condition_variable events_;
  std::vector<Slot> slots_;
  std::deque<Event> queue_;
  std::set<std::string> known_;  // paths reported as arrived and not yet removed
  uint64_t nextEpoch_ = 1;
  uint32_t nextHandle_ = 0x3003;
  bool watching_ = false;
  bool stopRequested_ = false;
  uint16_t vendorId_ = 0, productId_ = 0;
  int openError_ = 0;
};

}  // namespace penwise::vu
