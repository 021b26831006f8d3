// The engine's threads, its presence watcher and a scratch settings folder around one unit.
#include "tools/unit_run.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/dispatcher.h"
#include "platform/notification_center.h"
#include "platform/screen.h"

namespace penwise::tools {

namespace fs = std::filesystem;

// Puts one virtual unit on a bus and lets the engine find it as it would a real one. A watcher
// thread looks for devices while this thread works through queued tasks; an arrival starts the
// device thread, a removal stops it, and the end of start-up sets `running`. The caller's function
// runs between plugging and unplugging, and not at all when start-up misses its time limit. The
// services are locals reached through the global gServices, so runs must not overlap.
UnitRun runEngineOnUnit(const std::shared_ptr<vu::VirtualUnit>& unit,
                        platform::EventService* events, const std::function<void()>& whileRunning) {
  installTrackingLoop();
  // No settings files: the engine runs on its defaults.
  fs::path bundle = fs::temp_directory_path() / ("penwise-tool-" + std::to_string(getpid()));
  fs::create_directories(bundle / "driver");
  setenv("PENWISE_BUNDLE_PATH", (bundle / "driver").c_str(), 1);

  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({1920, 1080});
  gServices = {&bus, &bus, &mainThread, &center, events, nullptr, &screen, {}, {}};
  bus.plug(unit);

  SlateHIDController* controller = SlateHIDController::sharedHIDController();
  gPresence.slHidController = controller;
  UnitRun run;
  center.addObserver("HIDAddedOrRemoved", [&] {
    if (gPresence.hasHIDDevice) {
      ++run.arrivals;
      controller->startHIDDeviceThread();
    } else {
      ++run.removals;
      controller->stopHidDeviceThread();
    }
  });
  // Registered before the watcher thread exists, so that an early announcement finds its observer.
  center.addObserver("EndOfStarting", [&] { run.running = true; });

  std::thread watcher(detectSLHidDevice);
  mainThread.runUntil([&] { return run.running; }, std::chrono::seconds(60));
  if (run.running) whileRunning();
  bus.unplug(unit);
  mainThread.runUntil(
      [&] {
        return run.removals == 1 && !gConnection.DataThreadIsRunning &&
               !gConnection.hidReportThreadHasStart;
      },
      std::chrono::seconds(10));
  stopPresenceWatcher();
  // Joined before gServices is cleared and the locals go, since the watcher runs engine code that
  // may still use them.
  watcher.join();
  gServices = {};
  fs::remove_all(bundle);
  return run;
}

}  // namespace penwise::tools
