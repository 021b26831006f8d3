// The in-process bus: HID enumeration, interfaces and hot-plug notices for virtual units.
#include "platform/virtual_unit/virtual_bus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace penwise::vu {
namespace {

// Keeps the list of plugged units and shows it in two ways: as HID devices to enumerate and open,
// and as USB arrivals and removals. Each plug-in gets a new epoch, which makes up its paths and
// ties interfaces to that plug-in alone. While a watch is on, plug() and unplug() queue events,
// which run() delivers on its caller's thread; known_ keeps it from repeating what present()
// returned. Call watch() before present(), since without a watch no unit matches.
std::string hidPath(uint64_t epoch) {
  return "virtual-hid:" + std::to_string(epoch);
}
std::string usbPath(uint64_t epoch) {
  return "virtual-usb:" + std::to_string(epoch);
}

constexpr uint32_t kBusUsb = 0x03;  // BUS_USB of linux/input.h

// One opened connection to a plugged unit; dead for good once that plug-in ends.
class VirtualInterface final : public platform::HidInterface {
 public:
  VirtualInterface(std::shared_ptr<VirtualUnit> unit, uint64_t epoch)
      : unit_(std::move(unit)), epoch_(epoch) {}

  int open() override {
    // A unit plugged in again has another epoch, so an interface from the earlier plug-in stays
    // dead though the unit is back.
    if (unit_->epoch() != epoch_) return -ENODEV;
    open_ = true;
    return 0;
  }
  int close() override {
    open_ = false;
    return 0;
  }

  platform::ReportWait waitReport(platform::Report& report,
                                  std::chrono::microseconds timeout) override {
    auto result = unit_->waitInput(epoch_, report, timeout, interrupted_);
    // Cleared only once a wait has reported it, so an interrupt that comes between two waits is
    // kept for the next.
    if (result == platform::ReportWait::Interrupted) interrupted_ = false;
    return result;
  }

  int setOutputReport(const platform::Report& report, std::chrono::milliseconds) override {
    if (!open_) return -EBADF;  // as a device node that is not open
    return unit_->receiveOutput(epoch_, report);
  }

  void interrupt() override {
    // The flag is set before the wake-up, so that a woken waiter finds it.
    interrupted_ = true;
    unit_->wakeWaiters();
  }

 private:
  std::shared_ptr<VirtualUnit> unit_;
  const uint64_t epoch_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> open_{false};
};

}  // namespace

std::vector<uint8_t> unitReportDescriptor(uint32_t usagePage, uint32_t usage) {
  // HID items carry the low byte first: usage page 0xFF00 becomes 06 00 FF. Logical Maximum takes
  // two bytes because a single FF would read as -1.
  auto low = [](uint32_t value) { return static_cast<uint8_t>(value); };
  auto high = [](uint32_t value) { return static_cast<uint8_t>(value >> 8); };
  // One item a row: Usage Page and Usage (16 bits each), Collection (Application), Logical
  // Minimum 0 and Maximum 255, Report Size 8 and Count 8, Usage 1 Input (Data, Var, Abs),
  // Usage 1 Output (Data, Var, Abs), End Collection.
  std::vector<std::vector<uint8_t>> items = {
      {0x06, low(usagePage), high(usagePage)},
      {0x0A, low(usage), high(usage)},
      {0xA1, 0x01},
      {0x15, 0x00},
      {0x26, 0xFF, 0x00},
      {0x75, 0x08},
      {0x95, 0x08},
      {0x09, 0x01},
      {0x81, 0x02},
      {0x09, 0x01},
      {0x91, 0x02},
      {0xC0},
  };
  std::vector<uint8_t> descriptor;
  for (const auto& item : items) descriptor.insert(descriptor.end(), item.begin(), item.end());
  return descriptor;
}

VirtualBus::~VirtualBus() {
  std::lock_guard guard(lock_);
  for (auto& slot : slots_) {
    // The callback holds a bare pointer to this bus, and units are shared and may outlive it, so
    // it is taken back here.
    slot.unit->setSelfUnplug(nullptr);
    slot.unit->detach();
  }
}

platform::UsbDevice VirtualBus::describe(const Slot& slot) const {
  platform::UsbDevice device;
  device.handle = slot.handle;
  device.name = slot.unit->identity().name;
  device.path = usbPath(slot.epoch);
  device.locationId = slot.unit->identity().locationId;
  device.locationStatus = slot.unit->identity().locationError;
  return device;
}

bool VirtualBus::matchesWatch(const VirtualUnit& unit) const {
  return watching_ && unit.identity().vendorId == vendorId_ &&
         unit.identity().productId == productId_;
}

void VirtualBus::plug(const std::shared_ptr<VirtualUnit>& unit) {
  std::lock_guard guard(lock_);
  for (const auto& slot : slots_)
    if (slot.unit == unit) return;
  // Epochs are not reused, so a unit that is pulled and plugged again appears under new paths.
  // Handles go up in steps of 4: 0x3003, then 0x3007.
  Slot slot{unit, nextEpoch_++, nextHandle_};
  nextHandle_ += 4;
  unit->attach(slot.epoch);
  // The unit pulls itself out from a thread of the host; a weak link, since the unit may
  // outlive this plug-in.
  std::weak_ptr<VirtualUnit> weak = unit;
  const uint64_t epoch = slot.epoch;
  // unplug() takes lock_, which is not recursive, so the unit must not make this call from inside
  // a call that the bus makes with the lock held.
  unit->setSelfUnplug([this, weak, epoch] {
    // Only this plug-in: a late call must not pull the unit out of a later one.
    if (auto self = weak.lock(); self && self->epoch() == epoch) unplug(self);
  });
  slots_.push_back(slot);
  if (matchesWatch(*unit)) {
    queue_.push_back({true, describe(slot)});
    events_.notify_all();
  }
}

void VirtualBus::unplug(const std::shared_ptr<VirtualUnit>& unit) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(slots_.begin(), slots_.end(),
                         [&](const Slot& slot) { return slot.unit == unit; });
  if (it == slots_.end()) return;
  unit->setSelfUnplug(nullptr);
  unit->detach();
  // Queued for units outside the watch too; run() drops a removal whose path was never reported as
  // arrived.
  if (watching_) {
    // Attributes are gone at removal: only the path identifies the device.
    platform::UsbDevice gone;
    gone.handle = it->handle;
    gone.path = usbPath(it->epoch);
    queue_.push_back({false, gone});
    events_.notify_all();
  }
  slots_.erase(it);
}

int VirtualBus::matching(uint32_t usagePage, uint32_t usage,
                         std::vector<platform::HidDeviceInfo>& out) {
  std::lock_guard guard(lock_);
  out.clear();
  for (const auto& slot : slots_) {
    const auto& id = slot.unit->identity();
    if (id.usagePage != usagePage || id.usage != usage) continue;
    out.push_back({hidPath(slot.epoch), "VirtualHIDDevice", id.vendorId, id.productId, id.usagePage,
                   id.usage, unitReportDescriptor(id.usagePage, id.usage), id.name,
                   usbPath(slot.epoch), kBusUsb});
  }
  return 0;
}

std::unique_ptr<platform::HidInterface> VirtualBus::createInterface(
    const platform::HidDeviceInfo& info) {
  // The path contains the epoch, so device info from an earlier plug-in finds nothing and gives
  // null.
  std::lock_guard guard(lock_);
  for (const auto& slot : slots_)
    if (hidPath(slot.epoch) == info.path)
      return std::make_unique<VirtualInterface>(slot.unit, slot.epoch);
  return nullptr;
}

int VirtualBus::open() {
  std::lock_guard guard(lock_);
  // A stop request lasts until the next open(); without this reset, run() would return at once
  // after a reopen.
  stopRequested_ = false;
  return openError_ ? -openError_ : 0;
}

int VirtualBus::watch(uint16_t vendorId, uint16_t productId) {
  std::lock_guard guard(lock_);
  vendorId_ = vendorId;
  productId_ = productId;
  watching_ = true;
  // Events of an earlier watch are dropped. Units already plugged in produce no event and are
  // found through present().
  queue_.clear();
  return 0;
}

std::vector<platform::UsbDevice> VirtualBus::present() {
  std::lock_guard guard(lock_);
  std::vector<platform::UsbDevice> devices;
  for (const auto& slot : slots_) {
    if (!matchesWatch(*slot.unit)) continue;
    auto device = describe(slot);
    // A unit plugged in between watch() and present() is both in the slots and in the queue.
    // Whichever of present() and run() comes first inserts the path, and the other then skips it.
    if (known_.insert(device.path).second) devices.push_back(device);
  }
  return devices;
}

int VirtualBus::run(platform::UsbHotplugObserver& observer) {
  std::unique_lock guard(lock_);
  for (;;) {
    events_.wait(guard, [&] { return stopRequested_ || !queue_.empty(); });
    // A stop goes before queued events, which then stay undelivered.
    if (stopRequested_) return 0;
    Event event = queue_.front();
    queue_.pop_front();
    // Unplugging and replugging a unit known as virtual-usb:1 gives a removal of that path and an
    // arrival of a new one, so the two cannot cancel out.
    bool report = event.arrival ? known_.insert(event.device.path).second
                                : known_.erase(event.device.path) > 0;
    if (!report) continue;
    // The observer runs without the lock, so it may call back into the bus. The event was copied
    // out of the queue first, since the queue can change meanwhile.
    guard.unlock();
    if (event.arrival)
      observer.arrived(event.device);
    else
      observer.removed(event.device);
    guard.lock();
  }
}

void VirtualBus::stop() {
  std::lock_guard guard(lock_);
  stopRequested_ = true;
  events_.notify_all();
}

void VirtualBus::close() {
  std::lock_guard guard(lock_);
  watching_ = false;
  queue_.clear();
  // Forgetting the reported paths lets the next watch report units that are still plugged in; the
  // slots themselves stay.
  known_.clear();
}

}  // namespace penwise::vu
