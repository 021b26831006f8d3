// Runs the driver's engine against a virtual unit with a pen on its board and shows what it
// did: the driver's diagnostic lines and every pointer event on standard output, a short
// account on standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/recording_events.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "tools/stored_calibration.h"

using namespace penwise;
namespace fs = std::filesystem;

namespace {

// What the pen does unless a session file is given: a stroke, a tap, a triple tap (a right
// click with the default settings), each followed by a lift.
const char kDefaultSession[] =
    "# a stroke across the screen\n"
    "drag 300 300 1300 700 40\n"
    "lift 10\n"
    "# a tap: a click once the gesture watch gives it up\n"
    "tap 960 540\n"
    "lift 10\n"
    "# three quick taps: a right click\n"
    "tripletap 600 400\n"
    "lift 30\n";

size_t countLines(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.rfind(what, 0) == 0) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  installTrackingLoop();
  vu::PenSessionParse session =
      argc > 1 ? vu::readPenSessionFile(argv[1]) : vu::parsePenSession(kDefaultSession);
  if (!session.ok()) {
    std::fprintf(stderr, "penwise-demo: %s: line %d: %s\n", argc > 1 ? argv[1] : "session",
                 session.errorLine, session.error.c_str());
    return 2;
  }

  // No settings files: the driver runs on its defaults.
  fs::path bundle = fs::temp_directory_path() / ("penwise-demo-" + std::to_string(getpid()));
  fs::create_directories(bundle / "driver");
  setenv("PENWISE_BUNDLE_PATH", (bundle / "driver").c_str(), 1);

  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({1920, 1080});
  // Every pointer event, as it is posted, among the driver's lines.
  std::mutex lock;
  std::vector<std::string> lines;
  platform::RecordingEvents events([&](const std::string& line) {
    platform::diagLine("==> pointer: " + line);
    std::lock_guard guard(lock);
    lines.push_back(line);
  });
  gServices = {&bus, &bus, &mainThread, &center, &events, nullptr, &screen, {}, {}};

  // A unit calibrated for its camera, plugged in before the driver starts.
  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 0x02);
  unit->setFrameRate(100);
  tools::storeCameraCalibration(*unit, 5, 5, 5, "mild");
  vu::PenPlayer pen;
  pen.setCamera("mild", 1920, 1080);
  pen.attachTo(*unit);
  bus.plug(unit);

  SlateHIDController* controller = SlateHIDController::sharedHIDController();
  gPresence.slHidController = controller;

  int arrivals = 0, removals = 0;
  bool running = false;
  center.addObserver("HIDAddedOrRemoved", [&] {
    if (gPresence.hasHIDDevice) {
      ++arrivals;
      controller->startHIDDeviceThread();
    } else {
      ++removals;
      controller->stopHidDeviceThread();
    }
  });
  center.addObserver("EndOfStarting", [&] { running = true; });

  std::thread watcher(detectSLHidDevice);
  mainThread.runUntil([&] { return running; }, std::chrono::seconds(60));
  if (running) {
    platform::sleepMs(400);  // the tracking loop's first pause
    pen.play(session.session);
    pen.waitUntilIdle(std::chrono::seconds(60));
    platform::sleepMs(300);
  }
  bus.unplug(unit);
  mainThread.runUntil(
      [&] {
        return removals == 1 && !gConnection.DataThreadIsRunning &&
               !gConnection.hidReportThreadHasStart;
      },
      std::chrono::seconds(10));
  stopPresenceWatcher();
  watcher.join();
  fs::remove_all(bundle);

  std::lock_guard guard(lock);
  size_t presses = countLines(lines, "click left down"),
         releases = countLines(lines, "click left up"),
         rightClicks = countLines(lines, "click right down"), moves = countLines(lines, "move");
  std::fprintf(stderr,
               "\n--- demo: unit type 0x%02x version %d; %d arrival(s), %d removal(s); the pen "
               "played %llu frames; the driver posted %zu moves, %zu left presses, %zu left "
               "releases and %zu right clicks ---\n",
               gSettings.HW_Type, gSettings.HW_Ver, arrivals, removals,
               static_cast<unsigned long long>(pen.framesPlayed()), moves, presses, releases,
               rightClicks);
  bool ok = arrivals == 1 && removals == 1 && running && presses == releases &&
            (argc > 1 || (presses == 2 && rightClicks == 1));
  return ok ? 0 : 1;
}
