// How late the tracking thread gets a report that has reached the report callback, and what a
// tracking thread costs while it waits on a silent unit. The baseline in each case is a reader
// that polls the queue with plain 3 ms sleeps, measured in the same run.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/virtual_unit/virtual_bus.h"

using namespace penwise;

namespace {

constexpr int kReports = 3000;  // three seconds at 1000 reports per second
constexpr double kReportRate = 1000;

// A reader as the queue was first read: look, sleep 3 ms, look again.
void pollingRead(uint8_t* buf, int n) {
  // A report that lands just after this check waits out the rest of the sleep, so the delay
  // spreads over roughly 0 to 3 ms; that spread is the baseline's latency.
  while (gReportChannel.IBuff_n.load() < n) {
    platform::sleepMs(3);
    // The way out of an otherwise endless wait: once the interface pointer is cleared, the
    // exception unwinds the tracking body.
    if (!gConnection.pphidDeviceInterface.load()) throw TrackingThreadEnd{};
  }
  HRead(buf, n);
}

using Reader = void (*)(uint8_t*, int);

// One virtual unit on an in-process bus, wired into the global services for the length of one
// measurement. The services hold plain pointers to these members, so the destructor stops the
// thread and clears them before the members go.
struct Rig {
  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  SlateHIDController* controller = SlateHIDController::sharedHIDController();

  Rig() {
    gServices = {&bus, &bus, &mainThread, &center, nullptr, nullptr, nullptr, {}, {}};
    bus.plug(unit);
  }
  ~Rig() {
    bus.unplug(unit);
    // The thread is stopped before its body is removed, because that body refers to locals of the
    // measuring function.
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    gServices = {};
  }
};

// Takes its own copy to sort and rounds the rank down: for 2901 values, p = 0.99 gives index 2871
// and p = 0.5 gives index 1450.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

struct Latency {
  double medianUs, p99Us;
};

Latency measureLatency(Reader read) {
  platform::DiagCapture quiet;  // keep the connection's lines out of the figures
  // Indexed by sequence number, 0 to kReports inclusive; a slot still at 0 means that report was
  // never seen.
  std::vector<double> arrived(kReports + 1, 0), taken(kReports + 1, 0);
  std::atomic<uint32_t> next{0};
  std::promise<void> done;
  Rig rig;  // last: its threads end before what they write to goes
  rig.unit->setFrameRate(kReportRate);
  // Each frame is just its own four-byte sequence number, so both ends can tell which report they
  // hold without further bookkeeping.
  rig.unit->setFrameSource([&] {
    uint32_t seq = next.fetch_add(1);
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &seq, 4);
    return bytes;
  });
  rig.unit->setDeliveryObserver([&](const platform::Report& report) {
    uint32_t seq;
    std::memcpy(&seq, report, 4);
    // The unit streams on past kReports; the bound keeps those later numbers out of the arrays.
    if (seq <= kReports) arrived[seq] = platform::monotonicMs();
  });
  rig.controller->setTrackingBody([&] {
    waitForInterface();
    sendCmd('r');
    for (;;) {
      uint8_t bytes[4];
      read(bytes, 4);
      uint32_t seq;
      std::memcpy(&seq, bytes, 4);
      if (seq <= kReports) taken[seq] = platform::monotonicMs();
      // The number is matched exactly, so the promise is set once; setting it again would throw.
      if (seq == kReports) done.set_value();
    }
  });
  rig.controller->startHIDDeviceThread();
  // If the last number never comes through, the wait gives up after 30 seconds and the figures
  // rest on the pairs recorded so far.
  done.get_future().wait_for(std::chrono::seconds(30));

  std::vector<double> delays;
  for (int i = 100; i <= kReports; ++i)  // the first reports meet a thread that is starting
    if (arrived[i] > 0 && taken[i] >= arrived[i]) delays.push_back((taken[i] - arrived[i]) * 1000);
  return {percentile(delays, 0.5), percentile(delays, 0.99)};
}

// CPU time the waiting tracking thread uses per second of waiting, in milliseconds.
double waitingCpuMsPerSecond(Reader read) {
  platform::DiagCapture quiet;
  Rig rig;
  // With no bytes arriving, the one-byte read below never completes, so the thread's CPU time is
  // the cost of waiting alone.
  rig.unit->setSilent(true);
  std::promise<pthread_t> self;
  rig.controller->setTrackingBody([&] {
    waitForInterface();
    self.set_value(pthread_self());
    uint8_t byte;
    for (;;) read(&byte, 1);
  });
  rig.controller->startHIDDeviceThread();
  clockid_t clock;
  // Blocks until the tracking thread has published its id, then reads that thread's CPU clock,
  // which leaves out the unit's and the main thread's work.
  pthread_getcpuclockid(self.get_future().get(), &clock);
  auto cpuMs = [&] {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
  };
  double before = cpuMs(), start = platform::monotonicMs();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double used = cpuMs() - before, elapsed = platform::monotonicMs() - start;
  // 10 ms used over 2000 ms of waiting gives 5.
  return used / (elapsed / 1000);
}

// Keyed by reader name plus figure, such as "poll.median"; filled by the benchmarks and read by
// main once they have run.
std::map<std::string, double> figures;

void BM_ReportToRead(benchmark::State& state, Reader read, const char* name) {
  Latency latency{};
  for (auto _ : state) latency = measureLatency(read);
  state.counters["median_us"] = latency.medianUs;
  state.counters["p99_us"] = latency.p99Us;
  figures[std::string(name) + ".median"] = latency.medianUs;
  figures[std::string(name) + ".p99"] = latency.p99Us;
}

void BM_WaitingThreadCpu(benchmark::State& state, Reader read, const char* name) {
  double cost = 0;
  for (auto _ : state) cost = waitingCpuMsPerSecond(read);
  state.counters["cpu_ms_per_s"] = cost;
  figures[std::string(name) + ".cpu"] = cost;
}

// The iteration count is fixed because one pass is already a complete measurement, and the calling
// thread mostly sleeps, so the library would otherwise repeat it to gather enough CPU time.
BENCHMARK_CAPTURE(BM_ReportToRead, baseline_poll, pollingRead, "poll")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportToRead, HReadWait, HReadWait, "wait")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WaitingThreadCpu, baseline_poll, pollingRead, "poll")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WaitingThreadCpu, HReadWait, HReadWait, "wait")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  installTrackingLoop();
  platform::setTimeScale(1.0);  // real protocol timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a command-line filter reads as 0; the 1e-9 floors below keep the
  // ratios from dividing by it.
  auto f = [](const char* key) { return figures.count(key) ? figures[key] : 0.0; };
  std::printf(
      "report to HReadWait at %.0f reports/s: median %.1f us (baseline %.1f us, %.1fx "
      "faster), p99 %.1f us (baseline %.1f us, %.1fx faster)\n",
      kReportRate, f("wait.median"), f("poll.median"),
      f("poll.median") / std::max(f("wait.median"), 1e-9), f("wait.p99"), f("poll.p99"),
      f("poll.p99") / std::max(f("wait.p99"), 1e-9));
  // This ratio is the wait's cost over the poll's, the reverse of the latency ratios, so below 1
  // means the wait is cheaper.
  std::printf(
      "tracking thread waiting on a silent unit: %.3f ms CPU per second (baseline %.3f "
      "ms, ratio %.2f)\n",
      f("wait.cpu"), f("poll.cpu"), f("wait.cpu") / std::max(f("poll.cpu"), 1e-9));
  return 0;
}
