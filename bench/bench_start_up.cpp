// The whole start-up sequence at real time against the virtual unit, set against the protocol
// pauses it is made of: what the computing (table building included) adds on top.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/start_up.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "tools/stored_calibration.h"

using namespace penwise;

namespace {

// The pauses fall inside the wall time, so the difference between the two is what computing and
// exchanges add.
struct Figures {
  double wallMs = 0, pausesMs = 0;
};
// Filled by each benchmark under its label and printed by main once all have run; a repeated label
// keeps the last figures.
std::map<std::string, Figures> results;

// A unit that holds a 7×7 calibration of its own camera, as after a calibration.
std::shared_ptr<vu::VirtualUnit> calibratedUnit(uint8_t type, uint8_t version) {
  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(type, version);
  tools::storeCameraCalibration(*unit, 7, 7);
  return unit;
}

// Runs NormStart on the controller's own tracking thread, in place of the usual tracking body, and
// hands its wall time back through a promise.
void BM_NormStart(benchmark::State& state, uint8_t type, uint8_t version, const char* name) {
  platform::DiagCapture quiet;
  platform::setTimeScale(1.0);
  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({1920, 1080});
  gServices = {&bus, &bus, &mainThread, &center, nullptr, nullptr, &screen, {}, {}};
  auto unit = calibratedUnit(type, version);
  bus.plug(unit);
  auto* controller = SlateHIDController::sharedHIDController();
  Figures f;
  for (auto _ : state) {
    std::atomic<double> pauses{0};
    std::promise<double> done;
    controller->setTrackingBody([&] {
      // The wait for the interface comes before the clock starts, so connecting is not counted.
      waitForInterface();
      auto self = std::this_thread::get_id();
      // Only sleeps made on this thread count; those of other threads overlap the start-up rather
      // than lengthen it.
      platform::setSleepObserver([&, self](double ms) {
        if (std::this_thread::get_id() == self) pauses = pauses + ms;
      });
      double start = platform::monotonicMs();
      NormStart();
      double wall = platform::monotonicMs() - start;
      // The observer goes before the promise is set: the total is then final when the waiting
      // thread reads it.
      platform::setSleepObserver({});
      done.set_value(wall);
    });
    controller->startHIDDeviceThread();
    f.wallMs = done.get_future().get();
    f.pausesMs = pauses;
    // The body refers to locals of this iteration, so the threads are stopped before those go out
    // of scope.
    controller->stopHidDeviceThread();
  }
  controller->setTrackingBody(nullptr);
  bus.unplug(unit);
  // The services point at locals of this function and must not outlive them.
  gServices = {};
  results[name] = f;
  state.counters["pauses_ms"] = f.pausesMs;
  state.counters["wall_ms"] = f.wallMs;
}

// One iteration, as each runs the protocol's pauses at full length.
BENCHMARK_CAPTURE(BM_NormStart, AX_unit, 0x21, 0, "AX unit (type 21)")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NormStart, DX_unit, 0x31, 2, "DX unit (type 31)")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  installTrackingLoop();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With 5100 ms of wall time and 5000 ms of pauses, the last figure is 2.00 %; without pauses it
  // prints 0 instead of dividing by zero.
  for (const auto& [name, f] : results)
    std::printf(
        "NormStart, %s, 7x7 calibration, 1920x1080: %.0f ms, of which protocol pauses "
        "%.0f ms; computing and exchanges add %.2f %%\n",
        name.c_str(), f.wallMs, f.pausesMs,
        f.pausesMs > 0 ? 100.0 * (f.wallMs - f.pausesMs) / f.pausesMs : 0.0);
  return 0;
}
