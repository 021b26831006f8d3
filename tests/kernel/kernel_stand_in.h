// A kernel for tests: the unit's sysfs tree, hidraw node and uevents, and /dev/uinput, on umockdev.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/virtual_unit/virtual_unit.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace penwise::test {

// Where the unit sits and what its hid device says of itself.
struct UsbPlace {
  int bus = 1;
  // The port chain below the root hub, as the kernel names it: "4", "1.3.2".
  std::string ports = "4";
};

// One event as the program wrote it to a uinput device, with when it arrived.
struct RecordedInputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  std::chrono::steady_clock::time_point at;
};

// What the program made of one uinput device.
struct UinputDeviceRecord {
  std::string name;
  bool created = false;
  bool destroyed = false;
  std::vector<int> eventTypes, keys, absAxes, properties;
  input_absinfo absX{}, absY{};
  std::vector<RecordedInputEvent> events;
};

// The stand-in works inside the process that creates it; processes started from it (with the
// environment it leaves, umockdev's preload library included) see the same devices. Its handlers
// run on umockdev's own thread. umockdev 0.17.16 keeps a slot for every open() of an emulated
// node, failed ones included, and aborts past 50: a test may fail to open nodes a few times only.
class KernelStandIn {
 public:
  KernelStandIn();
  ~KernelStandIn();
  KernelStandIn(const KernelStandIn&) = delete;
  KernelStandIn& operator=(const KernelStandIn&) = delete;

  // Empty when the stand-in works; else why not (a test skips with it).
  static std::string unavailableReason();

  // Plugs the unit in at `place`: the sysfs tree, the hidraw node and the add uevents, in the
  // kernel's order. With `accessLater` the node comes without access rights, as before udev's
  // rule has run; grantAccess() gives them.
  void plug(const std::shared_ptr<vu::VirtualUnit>& unit, const UsbPlace& place = {},
            bool accessLater = false);
  // Pulls the unit out as the kernel does: reads fail with EIO, writes and ioctls with ENODEV,
  // poll() reports a hang-up; then the remove uevents and the sysfs tree goes.
  void unplug();
  void grantAccess();
  bool plugged() const;
  // The device node of the unit plugged in now (a new one at every plug).
  std::string hidrawNode() const;

  // A unit that takes no output report: writes block until unwedged or unplugged.
  void wedgeWrites(bool wedged);
  // Reads and output reports the program made through the node so far.
  uint64_t readsServed() const { return readsServed_.load(); }
  uint64_t writesTaken() const { return writesTaken_.load(); }
  // Writes that wait for a wedged unit.
  size_t writesHeld() const;

  std::vector<UinputDeviceRecord> uinputDevices() const;
  // Blocks until `done` holds for the uinput devices, or `bound` has passed; whether it held.
  bool waitForUinput(const std::function<bool(const std::vector<UinputDeviceRecord>&)>& done,
                     std::chrono::milliseconds bound);

 private:
  struct Plug;
  static int onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int onUinputIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static int onUinputWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  static void onUinputClosed(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
  void pump(std::shared_ptr<Plug> plug);
  UinputDeviceRecord& uinputFor(UMockdevIoctlClient* client);
  // Marks the client's device destroyed and ends the client's tie to it; lock_ held.
  void forgetUinputClient(UMockdevIoctlClient* client);

  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* uinputHandler_ = nullptr;

  mutable std::mutex lock_;  // everything below
  std::condition_variable changed_;
  std::shared_ptr<Plug> plug_;
  std::vector<std::shared_ptr<Plug>> retired_;
  int plugCount_ = 0;
  bool wedged_ = false;
  std::vector<UMockdevIoctlClient*> heldWrites_;  // referenced until completed
  std::vector<std::pair<UMockdevIoctlClient*, size_t>> uinputClients_;
  std::vector<UinputDeviceRecord> uinput_;
  std::atomic<uint64_t> readsServed_{0};
  std::atomic<uint64_t> writesTaken_{0};
};

}  // namespace penwise::test
