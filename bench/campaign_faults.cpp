// Faults at random moments, many times over: does the pen always come back?
//
// Each run is a child process with the whole in-process driver and a virtual unit. The unit is
// plugged in; at a moment drawn from a fixed seed (after one of the output reports of its
// start-up, or while the pen taps once it tracks) comes one fault: the unit pulled out, the
// connection restarted with the unit still in (what a new screen, a wake from sleep or a user
// switch do), or a quit. Then the unit is plugged back (or the driver goes on), and a tap must
// give one click. Printed: runs, hangs (a run over its time), crashes (a child killed by a
// signal), dead pointers (a start-up that ends but whose tap clicks nothing), runs that left a
// connection flag set, and how long the main thread was kept from its event loop: by the longest
// call into the engine (every start, stop and drain is timed), and as an event loop's latency
// probe sees it (a task posted from another thread every 2 ms, timed until it runs).
//
// Usage: campaign_faults [runs, 1000] [seed, 20261216]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "engine/calibration/calibration_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/engine_reset.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/recording_events.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "settings_folder.h"
#include "tools/stored_calibration.h"

using namespace penwise;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
// A run's outcome, as its child's exit status.
enum Outcome { kTracked = 0, kHung = 2, kDeadPointer = 3, kFlagsLeft = 4, kSetUpFailed = 5 };
// Output reports of the longest start-up here (an AX or DX unit with a calibration): a moment
// drawn beyond its last falls into tracking.
constexpr int kStartUpReports = 240;
constexpr auto kRunBound = 60s;

enum class Fault { Unplug, Restart, Quit };
const char* const kFaultNames[] = {"unplug", "restart", "quit"};

// Child: one run. Writes the longest main-thread hold, quit and probe latency, in microseconds, to
// `report`; with
// PENWISE_CAMPAIGN_LOG set, a failing run also prints the end of the engine's log.
int runOne(uint32_t seed, int report, platform::DiagCapture& log);

int runLogged(uint32_t seed, int report) {
  platform::DiagCapture log;
  int outcome = runOne(seed, report, log);
  if (outcome != kTracked && std::getenv("PENWISE_CAMPAIGN_LOG")) {
    // A wait for the unit logs a line per poll: a run of them is said once, with its count.
    const std::string poll = "Wait for HID data. ";
    std::string text = log.text(), squeezed;
    for (size_t at = 0; at < text.size();) {
      size_t polls = 0;
      while (text.compare(at, poll.size(), poll) == 0) at += poll.size(), ++polls;
      if (polls > 0) {
        squeezed += poll + "(x" + std::to_string(polls) + ") ";
        continue;
      }
      squeezed += text[at++];
    }
    std::fprintf(stderr, "seed %u:\n%s\n", seed,
                 squeezed.substr(squeezed.size() > 12000 ? squeezed.size() - 12000 : 0).c_str());
  }
  return outcome;
}

int runOne(uint32_t seed, int report, platform::DiagCapture& log) {
  std::mt19937 random(seed);
  const Fault fault = static_cast<Fault>(std::uniform_int_distribution<int>(0, 2)(random));
  const bool dx = std::uniform_int_distribution<int>(0, 1)(random) == 1;
  const int moment = std::uniform_int_distribution<int>(1, kStartUpReports * 5 / 4)(random);

  platform::setTimeScale(0.02);
  installTrackingLoop();
  // The engine's default settings (the triple-tap machine); gone however the run ends.
  bench::SettingsFolder folder("campaign-" + std::to_string(seed));

  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({kScreenW, kScreenH});
  platform::RecordingEvents recorder;
  gServices = {&bus, &bus, &mainThread, &center, &recorder, nullptr, &screen, {}, {}};
  resetEngineForTest();

  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(dx ? 0x31 : 0x21, dx ? 2 : 0);
  unit->setFrameRate(500);
  if (!tools::storeCameraCalibration(*unit, 5, 5, 5, "ideal")) return kSetUpFailed;
  vu::PenPlayer player;
  if (!player.setCamera("ideal", kScreenW, kScreenH)) return kSetUpFailed;
  player.attachTo(*unit);
  auto* controller = SlateHIDController::sharedHIDController();

  // Every call the program's main thread makes into the engine is timed. A quit waits for the
  // connection to end on purpose (the event loop is over by then) and is kept apart.
  double longestHoldUs = 0, longestQuitUs = 0;
  auto timed = [](double& longest, auto&& call) {
    auto began = Clock::now();
    call();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
    longest = std::max(longest, us);
  };
  auto onMainThread = [&](auto&& call) { timed(longestHoldUs, call); };
  auto until = [&](auto&& done, std::chrono::milliseconds bound) {
    auto end = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() > end) return false;
      onMainThread([&] { mainThread.drain(); });
      std::this_thread::sleep_for(1ms);
    }
    return true;
  };
  // The latency probe. A quit ends the event loop on purpose: a task posted before it does not
  // count, nor any posted while it lasts.
  double longestLatencyUs = 0;  // main thread only
  std::atomic<int> loopEpoch{0};
  std::atomic<bool> probing{true};
  std::thread probe([&] {
    while (probing) {
      const auto posted = Clock::now();
      const int epoch = loopEpoch.load();
      mainThread.post([&, posted, epoch] {
        if (epoch != loopEpoch.load()) return;
        double us = std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
        longestLatencyUs = std::max(longestLatencyUs, us);
      });
      std::this_thread::sleep_for(2ms);
    }
  });
  struct ProbeEnd {
    std::atomic<bool>& probing;
    std::thread& probe;
    ~ProbeEnd() {
      probing = false;
      probe.join();
    }
  } probeEnd{probing, probe};
  auto quitting = [&](auto&& call) {
    ++loopEpoch;
    timed(longestQuitUs, call);
    ++loopEpoch;
  };

  auto runs = [&] { return log.count("\nSystem running ......\n"); };
  auto idle = [&] { return controller->deviceThreadsIdle(); };

  std::atomic<bool> reached{false};
  bus.plug(unit);
  unit->setSelfUnplug([&reached] { reached = true; });
  unit->unplugAfterOutputReports(static_cast<uint64_t>(moment));
  onMainThread([&] { controller->startHIDDeviceThread(); });
  // The moment comes during the start-up, or it ends first and the moment falls into tracking.
  if (!until([&] { return reached.load() || runs() >= 1; }, 20s)) return kHung;
  if (!reached) {
    player.play(vu::PenSession().tap(700, 400).lift(6).tap(900, 500).lift(6));
    const auto at = Clock::now() + std::chrono::milliseconds(moment % 60);
    until([&] { return Clock::now() >= at; }, 1s);
  }
  unit->setSelfUnplug(nullptr);
  unit->unplugAfterOutputReports(0);
  // The pen leaves the board as the fault comes, so that the tap after it is the only one.
  player.clear();

  // The start-up that counts is one that begins after the fault: the one it cut may still log
  // its end meanwhile.
  size_t before = 0;
  switch (fault) {
    case Fault::Unplug:
      bus.unplug(unit);
      if (!until(idle, 20s)) return kHung;
      before = runs();
      bus.plug(unit);
      onMainThread([&] { controller->startHIDDeviceThread(); });
      break;
    case Fault::Restart:
      // As the program restarts the connection: ask, then start again once both threads are
      // gone, polling from the event loop.
      onMainThread([&] { controller->requestStopHidDeviceThread(); });
      if (!until(idle, 20s)) return kHung;
      before = runs();
      onMainThread([&] { controller->startHIDDeviceThread(); });
      break;
    case Fault::Quit: {
      auto asked = Clock::now();
      quitting([&] { controller->stopHidDeviceThread(); });
      if (Clock::now() - asked > 2s) return kHung;
      if (gConnection.exitHidReportThread || gConnection.pphidDeviceInterface.load() ||
          gCalibration.InCalibB || gCalibration.CalibBStart)
        return kFlagsLeft;
      // The next session of the program finds the unit as this one left it.
      before = runs();
      onMainThread([&] { controller->startHIDDeviceThread(); });
      break;
    }
  }
  if (!until([&] { return runs() > before; }, 20s)) return kHung;

  recorder.clear();
  player.play(vu::PenSession().lift(4).tap(960, 540).lift(8));
  if (!until([&] { return player.idle(); }, 20s)) return kHung;
  uint64_t settle = unit->inputReportsDelivered() + 40;
  until([&] { return unit->inputReportsDelivered() >= settle; }, 5s);
  size_t presses = 0;
  for (const auto& line : recorder.lines()) presses += line.rfind("click left down", 0) == 0;
  if (std::getenv("PENWISE_CAMPAIGN_LOG")) {
    std::fprintf(stderr, "%s unit, moment %d (%s), fault %s; the tap's events:\n", dx ? "DX" : "AX",
                 moment, reached ? "start-up" : "tracking", kFaultNames[static_cast<int>(fault)]);
    for (const auto& line : recorder.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
  }

  onMainThread([&] { mainThread.drain(); });
  quitting([&] { controller->stopHidDeviceThread(); });
  bool flagsClear = !gConnection.exitHidReportThread && !gConnection.pphidDeviceInterface.load() &&
                    gConnection.connect.load() == 0 && !gCalibration.InCalibB &&
                    !gCalibration.CalibBStart;
  bus.unplug(unit);
  gServices = {};
  long long us[3] = {static_cast<long long>(longestHoldUs), static_cast<long long>(longestQuitUs),
                     static_cast<long long>(longestLatencyUs)};
  if (::write(report, us, sizeof us) != sizeof us) return kSetUpFailed;
  if (presses != 1) return kDeadPointer;
  return flagsClear ? kTracked : kFlagsLeft;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
  const uint32_t seed =
      argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20261216u;
  int counts[6] = {};
  int hangs = 0, crashes = 0, byFault[3][2] = {};
  long long longestUs = 0, longestQuitUs = 0, longestLatencyUs = 0;
  for (int run = 0; run < runs; ++run) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 2;
    const uint32_t runSeed = seed + static_cast<uint32_t>(run);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      ::_exit(runLogged(runSeed, pipeFds[1]));
    }
    ::close(pipeFds[1]);
    int status = 0;
    auto deadline = Clock::now() + kRunBound;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    long long us[3] = {};
    if (::read(pipeFds[0], us, sizeof us) == sizeof us) {
      longestUs = std::max(longestUs, us[0]);
      longestQuitUs = std::max(longestQuitUs, us[1]);
      longestLatencyUs = std::max(longestLatencyUs, us[2]);
    }
    ::close(pipeFds[0]);
    std::mt19937 random(runSeed);
    int fault = std::uniform_int_distribution<int>(0, 2)(random);
    bool ok = false;
    if (status == -1) {
      ++hangs;
    } else if (WIFSIGNALED(status)) {
      ++crashes;
    } else {
      int code = WEXITSTATUS(status);
      ++counts[code < 6 ? code : 5];
      if (code == kHung) ++hangs;
      ok = code == kTracked;
    }
    ++byFault[fault][ok ? 0 : 1];
    if (!ok)
      std::fprintf(stderr, "run %d (seed %u, %s): status %d\n", run, runSeed, kFaultNames[fault],
                   status);
  }
  std::printf(
      "campaign: %d runs from seed %u: %d tracked again, %d hangs, %d crashes, %d dead "
      "pointers, %d with a flag left set, %d that could not be set up\n",
      runs, seed, counts[kTracked], hangs, crashes, counts[kDeadPointer], counts[kFlagsLeft],
      counts[kSetUpFailed]);
  for (int f = 0; f < 3; ++f)
    std::printf("  %-8s %d runs, %d failed\n", kFaultNames[f], byFault[f][0] + byFault[f][1],
                byFault[f][1]);
  std::printf(
      "longest main-thread stall seen by the event-loop probe: %.1f ms (goal: under 50 ms); "
      "longest main-thread hold by a call into the engine: %.1f ms; "
      "longest quit (waits for the connection to end): %.1f ms\n",
      static_cast<double>(longestLatencyUs) / 1000, static_cast<double>(longestUs) / 1000,
      static_cast<double>(longestQuitUs) / 1000);
  return hangs + crashes + counts[kDeadPointer] + counts[kFlagsLeft] == 0 ? 0 : 1;
}
