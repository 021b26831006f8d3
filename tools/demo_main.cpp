// Runs the device link against a virtual unit and shows what it did: the driver's diagnostic
// lines on standard output, a short account on standard error.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/virtual_unit/virtual_bus.h"

using namespace penwise;

int main() {
  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  gServices = {&bus, &bus, &mainThread, &center, nullptr};

  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 0x02);
  unit->setFrameRate(100);
  bus.plug(unit);  // plugged in before the driver starts: reported once at start

  SlateHIDController* controller = SlateHIDController::sharedHIDController();
  gPresence.slHidController = controller;

  std::atomic<int> frames{0};
  controller->setTrackingBody([&frames] {
    waitForInterface();
    if (!CheckAXType() && !CheckAXType()) return;
    Run();
    // Count frame markers until the unit goes away.
    for (uint8_t byte;;) {
      HReadWait(&byte, 1);
      if (byte == 0xFF || byte == 0xFE) ++frames;
    }
  });

  int arrivals = 0, removals = 0;
  center.addObserver("HIDAddedOrRemoved", [&] {
    if (gPresence.hasHIDDevice) {
      ++arrivals;
      controller->startHIDDeviceThread();
    } else {
      ++removals;
      controller->stopHidDeviceThread();
    }
  });

  std::thread watcher(detectSLHidDevice);
  mainThread.runUntil([&] { return frames.load() >= 50; }, std::chrono::seconds(20));
  int framesBeforeUnplug = frames.load();
  bus.unplug(unit);
  mainThread.runUntil(
      [&] {
        return removals == 1 && !gConnection.DataThreadIsRunning &&
               !gConnection.hidReportThreadHasStart;
      },
      std::chrono::seconds(10));
  stopPresenceWatcher();
  watcher.join();

  std::fprintf(stderr,
               "\n--- demo: unit type 0x%02x version %d; %d arrival(s), %d removal(s); %d frames "
               "read while streaming; %zu output reports sent ---\n",
               gSettings.HW_Type, gSettings.HW_Ver, arrivals, removals, framesBeforeUnplug,
               unit->outputReports().size());
  bool ok = arrivals == 1 && removals == 1 && framesBeforeUnplug >= 50 && gSettings.HW_Type == 0x31;
  return ok ? 0 : 1;
}
