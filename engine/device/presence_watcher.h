// Watching the USB bus for the unit's arrival and removal, on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "platform/hotplug.h"

namespace penwise {

class SlateHIDController;

struct PresenceWatcher {
  std::atomic<bool> hasHIDDevice{false};
  SlateHIDController* slHidController = nullptr;  // set before the watcher starts
  std::atomic<bool> stopRequested{false};
};

extern PresenceWatcher gPresence;

// One arrived unit, kept until its removal.
struct DeviceRecord {
  uint32_t handle = 0;
  std::string deviceName;
  uint32_t locationID = 0;
};

// The watcher thread's body: returns only when set-up fails or stopPresenceWatcher is called.
void detectSLHidDevice();
void DeviceAdded(const platform::UsbDevice& service);
void DeviceNotification(const platform::UsbDevice& service);
void SignalHandler(int signal);

// Ends detectSLHidDevice (the product never does; tests and the demo do).
void stopPresenceWatcher();

// Tests only, with no watcher running.
void resetPresenceWatcherForTest();

}  // namespace penwise
