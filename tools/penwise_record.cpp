// penwise-record: brings a unit up as the driver does and writes every report to and from it to
// a file that a bug report can carry and the virtual unit can play back.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/hid_recording.h"
#include "platform/linux/hidraw.h"
#include "platform/linux/udev_hotplug.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "tools/stored_calibration.h"

using namespace penwise;
namespace fs = std::filesystem;

namespace {

// Wraps a HID service, real or virtual, in one that records, hands it to the engine through
// gServices and lets the engine run on top. A watcher thread looks for the unit, notifications
// start and stop the device thread, and main's loop serves the queue until a signal, the deadline
// or the end of the session. The flags gStop, running and sessionDone are atomic because threads
// or a signal handler share them. Services and observers must be ready before the watcher starts,
// and the threads must end before main's locals go, since they work on those.
const char kUsage[] =
    "Usage: penwise-record [--virtual-unit[=SESSION]] [--seconds N] [-o FILE]\n"
    "\n"
    "Brings the plugged-in unit up as the driver does and records every report to and from it\n"
    "until Ctrl-C, SIGTERM or N seconds, in hid-recorder's text form (input reports as E:\n"
    "lines, output reports as '# O:' comments). The pointer does not move meanwhile; quit the\n"
    "driver first, which would hold the unit.\n"
    "\n"
    "  --virtual-unit[=SESSION]  record a virtual unit instead, its pen playing the session\n"
    "                            file (as penwise-driver --virtual-unit takes); the recording\n"
    "                            ends a moment after the session unless --seconds is given\n"
    "  --seconds N               stop after N seconds (a whole number from 1)\n"
    "  -o FILE                   where to write (penwise-recording.txt by default)\n"
    "\n"
    "The recording plays back with penwise-driver --virtual-unit=FILE, penwise-replay FILE\n"
    "and penwise-demo FILE.\n";

// Not cleared once set. The main loop, its dispatcher wait and the session thread look at it.
std::atomic<bool> gStop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

// Only sets the flag, as little else is allowed inside a signal handler; the ordered shutdown is
// left to main.
extern "C" void askToStop(int) {
  gStop.store(true);
}

// An empty error means that the arguments were good. main looks at help first, so "--help --bad"
// prints the usage and returns 0, while "--bad --help" ends the parsing at the first fault, before
// help is seen, and returns 2.
struct Options {
  bool virtualUnit = false;
  std::string session;
  int seconds = 0;  // 0: until asked to stop
  std::string output = "penwise-recording.txt";
  std::string error;
  bool help = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc && o.error.empty(); ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--virtual-unit") {
      o.virtualUnit = true;
    } else if (arg.starts_with("--virtual-unit=")) {
      o.virtualUnit = true;
      // A bare --virtual-unit also leaves session empty, and then no pen plays. An equals sign
      // with nothing after it is refused instead of being taken for that.
      o.session = arg.substr(std::strlen("--virtual-unit="));
      if (o.session.empty()) o.error = "--virtual-unit= needs a session file";
    } else if (arg == "--seconds" || arg == "-o") {
      if (i + 1 >= argc) {
        o.error = arg + " needs a value";
        break;
      }
      std::string value = argv[++i];
      if (arg == "-o") {
        o.output = value;
        continue;
      }
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      // *end catches trailing text such as "10s". A number too large for a long comes back
      // clamped, which is still above the limit of one day, and within that limit the cast to int
      // loses nothing.
      if (value.empty() || *end != 0 || n < 1 || n > 86400)
        o.error = "--seconds wants a whole number from 1 to 86400";
      else
        o.seconds = static_cast<int>(n);
    } else {
      o.error = "unknown option " + arg;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "penwise-record: %s\n\n%s", options.error.c_str(), kUsage);
    return 2;
  }
  vu::PenSessionParse session;
  // The session is read before the output is opened, because opening with "w" empties the file: a
  // faulty session leaves an earlier recording as it was.
  if (!options.session.empty()) {
    session = vu::readPenSessionFile(options.session);
    if (!session.ok()) {
      std::fprintf(stderr, "penwise-record: %s: %s\n", options.session.c_str(),
                   session.describe().c_str());
      return 2;
    }
  }
  FILE* out = std::fopen(options.output.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "penwise-record: %s: %s\n", options.output.c_str(), std::strerror(errno));
    return 1;
  }

  // The handlers are in place before the watcher and player threads start, so Ctrl-C leads through
  // the teardown below, which closes the file and removes the temporary directory.
  struct sigaction stop {};
  stop.sa_handler = askToStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  installTrackingLoop();
  platform::HidRecordingWriter writer(out);
  writer.comment("penwise-record " PENWISE_VERSION ": E: unit to host; O: host to unit");
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({1920, 1080});  // the pen's screen: its camera is made for it

  // The virtual unit runs on the driver's defaults, not on the settings of a unit in use.
  fs::path bundle;
  vu::VirtualBus bus;
  std::shared_ptr<vu::VirtualUnit> unit;
  vu::PenPlayer pen;
  std::unique_ptr<platform::linux_::HidrawService> hidraw;
  std::unique_ptr<platform::linux_::UdevHotplug> udev;
  // Declared after the services it is built on, so it is destroyed before them. hotplug owns
  // nothing and points at bus or at udev's object.
  std::unique_ptr<platform::RecordingHidService> recording;
  platform::UsbHotplug* hotplug = nullptr;
  if (options.virtualUnit) {
    // The process id keeps two runs at the same time apart. For a real unit bundle stays empty,
    // which tells the teardown that there is no directory to remove.
    bundle = fs::temp_directory_path() / ("penwise-record-" + std::to_string(getpid()));
    fs::create_directories(bundle / "driver");
    setenv("PENWISE_BUNDLE_PATH", (bundle / "driver").c_str(), 1);
    unit = std::make_shared<vu::VirtualUnit>();
    tools::prepareToolUnit(*unit, pen, 1920, 1080);
    recording = std::make_unique<platform::RecordingHidService>(bus, writer);
    hotplug = &bus;
  } else {
    loadUnitProfile();
    hidraw = std::make_unique<platform::linux_::HidrawService>();
    udev = std::make_unique<platform::linux_::UdevHotplug>();
    recording = std::make_unique<platform::RecordingHidService>(*hidraw, writer);
    hotplug = udev.get();
  }
  // Filled before the unit is plugged in and the watcher starts, since the engine reaches its
  // services through this global. It holds pointers to main's locals and is therefore reset before
  // main returns.
  gServices = {recording.get(), hotplug, &mainThread, &center, nullptr, nullptr, &screen, {}, {}};
  if (unit) bus.plug(unit);

  SlateHIDController* controller = SlateHIDController::sharedHIDController();
  gPresence.slHidController = controller;
  std::atomic<bool> running{false};
  // Registered before the watcher thread starts, so the first arrival is not missed. One
  // notification serves both directions, and hasHIDDevice tells which it was.
  center.addObserver("HIDAddedOrRemoved", [&] {
    if (gPresence.hasHIDDevice) {
      std::fprintf(stderr, "penwise-record: the unit is there; recording to %s\n",
                   options.output.c_str());
      controller->startHIDDeviceThread();
    } else {
      std::fprintf(stderr, "penwise-record: the unit has gone\n");
      controller->stopHidDeviceThread();
    }
  });
  // Not set back when the unit goes: at the end it tells whether the unit was ever brought up.
  center.addObserver("EndOfStarting", [&] { running = true; });

  // The session plays on its own thread once the unit streams, and ends the recording.
  std::atomic<bool> sessionDone{false};
  std::thread player;
  // Time counts from here, so waiting for the unit uses it up. Without --seconds the deadline has
  // already passed, and the loop ignores it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
  std::fprintf(stderr, "penwise-record: waiting for the unit; Ctrl-C ends the recording\n");
  std::thread watcher(detectSLHidDevice);
  while (!gStop.load() && !sessionDone.load() &&
         (options.seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
    // The wait itself watches only gStop, so it is cut into slices of 50 ms; the end of the
    // session, the deadline and the player's start are looked at in between.
    mainThread.runUntil([] { return gStop.load(); }, std::chrono::milliseconds(50));
    // joinable() stays true from the thread's start to its join, so the session plays once even if
    // the unit leaves and comes back.
    if (running && unit && !session.session.empty() && !player.joinable())
      player = std::thread([&] {
        platform::sleepMs(400);  // the tracking loop's first pause
        // A stop that arrived during the pause keeps the session from starting.
        if (!gStop.load()) pen.play(session.session);
        pen.waitUntilIdle(std::chrono::hours(24));  // the session's length: the unit streams
        platform::sleepMs(300);                     // the driver's answer to the last frames
        sessionDone = true;
      });
  }
  if (player.joinable()) {
    // Clearing the pen lets waitUntilIdle return; without it the join could last as long as the
    // rest of the session.
    pen.clear();
    player.join();
  }

  // The device thread stops first, then the unit and the watcher go, and drain runs what is still
  // queued while gServices is set. The file is closed only after that, because the recording
  // service writes to it.
  controller->stopHidDeviceThread();
  if (unit) bus.unplug(unit);
  stopPresenceWatcher();
  watcher.join();
  mainThread.drain();
  gServices = {};
  std::fclose(out);
  if (!bundle.empty()) fs::remove_all(bundle);
  if (!running) {
    std::fprintf(stderr, "penwise-record: the unit was never brought up; %s holds what it said\n",
                 options.output.c_str());
    return 1;
  }
  std::fprintf(stderr, "penwise-record: %s written\n", options.output.c_str());
  return 0;
}
