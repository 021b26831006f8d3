// The presence watcher: arrivals and removals of the unit reach the main thread as a message.
#include "engine/device/presence_watcher.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/log.h"
#include "platform/terminate_request.h"
#include "platform/wire.h"

namespace penwise {

PresenceWatcher gPresence;

namespace {

// Records of the arrived units by device path; only the watcher thread touches them.
std::map<std::string, DeviceRecord>& records() {
  static std::map<std::string, DeviceRecord> byPath;
  return byPath;
}

void askMainThreadToPost() {
  SlateHIDController* controller = gPresence.slHidController;
  if (!controller || !gServices.mainThread) return;
  gServices.mainThread->post([controller] { controller->postHIDDeviceAddRemoveMessage(); });
}

class Observer final : public platform::UsbHotplugObserver {
 public:
  void arrived(const platform::UsbDevice& device) override { DeviceAdded(device); }
  void removed(const platform::UsbDevice& device) override { DeviceNotification(device); }
};

}  // namespace

void DeviceAdded(const platform::UsbDevice& service) {
  platform::diag("Device 0x%08x added.\n", service.handle);
  DeviceRecord record;
  record.handle = service.handle;
  record.deviceName = service.name;
  platform::diagLine(record.deviceName);
  // The location is only a number in the log: a unit whose place it cannot hold (a deep hub
  // chain, a high port number) is logged with what could be made of it and taken all the same.
  if (service.locationStatus != 0)
    platform::diag("GetLocationID returned %08x\n", static_cast<uint32_t>(service.locationStatus));
  platform::diag("Location ID: 0x%lx\n", static_cast<unsigned long>(service.locationId));
  record.locationID = service.locationId;
  records()[service.path] = record;
  gPresence.hasHIDDevice = true;
  askMainThreadToPost();
}

void DeviceNotification(const platform::UsbDevice& service) {
  auto it = records().find(service.path);
  if (it == records().end()) return;  // not a unit this watcher took in
  platform::diag("Device 0x%08x removed.\n", it->second.handle);
  platform::diagLine(it->second.deviceName);
  platform::diag("It was at location: 0x%lx\n", static_cast<unsigned long>(it->second.locationID));
  records().erase(it);
  // The watcher does not count units: the removal of any one clears the flag.
  gPresence.hasHIDDevice = false;
  askMainThreadToPost();
}

void SignalHandler(int) {
  // Only async-signal-safe calls here, and the interrupted code's errno left as it was.
  const int savedErrno = errno;
  static const char kText[] = "\nInterrupted\n";
  ssize_t ignored = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  errno = savedErrno;
  // Where an event loop takes requests to quit, Ctrl-C quits through it as SIGTERM does: ending
  // at once could cut a message to the unit short and leave it waiting for the rest until it is
  // pulled out, and leave a button the pen pressed down.
  if (platform::forwardTerminateRequest()) return;
  _exit(0);
}

void detectSLHidDevice() {
  struct sigaction action {};
  action.sa_handler = SignalHandler;
  sigemptyset(&action.sa_mask);
  // The handler may return (see there): calls it interrupts go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0)
    platform::diagLine("Could not establish new signal handler");

  platform::UsbHotplug* hotplug = gServices.hotplug;
  int opened = hotplug ? hotplug->open() : -1;
  if (opened != 0) {
    platform::diag("ERR: Couldn't create a master IOKit Port(%08x)\n",
                   static_cast<uint32_t>(opened));
    return;
  }
  const wire::UnitProfile& profile = wire::unitProfile();
  platform::diag("Looking for devices matching vendor ID=%4x and product ID=%4x\n",
                 profile.vendorId, profile.productId);
  if (hotplug->watch(profile.vendorId, profile.productId) != 0) {
    platform::diagLine("Can't create a USB matching dictionary");
    hotplug->close();
    return;
  }
  for (const auto& device : hotplug->present()) DeviceAdded(device);
  platform::diagLine("Starting run loop.");
  if (gPresence.stopRequested) {
    hotplug->close();
    return;
  }
  Observer observer;
  int result = hotplug->run(observer);
  hotplug->close();
  if (!gPresence.stopRequested || result != 0)
    platform::diagLine("Unexpectedly back from CFRunLoopRun()!");
}

void stopPresenceWatcher() {
  gPresence.stopRequested = true;
  if (gServices.hotplug) gServices.hotplug->stop();
}

void resetPresenceWatcherForTest() {
  gPresence.hasHIDDevice = false;
  gPresence.slHidController = nullptr;
  gPresence.stopRequested = false;
  records().clear();
}

}  // namespace penwise
