// What the Camera View costs the tracking thread: one frame from decoding to the pointer machine
// with the view's tap closed (the baseline, measured in the same run), open with a reader taking
// the newest frame at the view's 30 Hz, and open with a reader that never pauses (the most its
// copies can disturb the writer's cache lines).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/position/camera_tap.h"
#include "engine/tracking/tracking_loop.h"
#include "frame_bench.h"

using namespace penwise;

namespace {

enum class Reader { None, ViewRate, Spinning };

// The view's side on its own thread, for as long as the benchmark runs.
class TapReader {
 public:
  explicit TapReader(Reader kind) : kind_(kind) {
    if (kind_ == Reader::None) return;
    gCameraTap.open();
    thread_ = std::thread([this] { run(); });
  }
  ~TapReader() {
    if (kind_ == Reader::None) return;
    stop_ = true;
    thread_.join();
    gCameraTap.close();
  }
  uint32_t copies() const { return copies_; }

 private:
  void run() {
    for (int tick = 0; !stop_.load(); ++tick) {
      if (tick % 30 == 0) gCameraTap.requestGrid();
      if (gCameraTap.latestFrame().number != 0) ++copies_;
      benchmark::DoNotOptimize(gCameraTap.latestGrid());
      if (kind_ == Reader::ViewRate) std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }

  Reader kind_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  uint32_t copies_ = 0;
};

void BM_FrameWithTap(benchmark::State& state, Reader reader) {
  uint32_t copies = 0;
  {
    TapReader tap(reader);
    bench::frameCost(state, bench::FramePath::SinglePointer);
    copies = tap.copies();
  }
  state.counters["reader_copies"] = copies;
}

}  // namespace

BENCHMARK_CAPTURE(BM_FrameWithTap, closed_baseline, Reader::None)->Repetitions(5);
BENCHMARK_CAPTURE(BM_FrameWithTap, open_reader_30Hz, Reader::ViewRate)->Repetitions(5);
BENCHMARK_CAPTURE(BM_FrameWithTap, open_reader_spinning, Reader::Spinning)->Repetitions(5);

int main(int argc, char** argv) {
  installTrackingLoop();
  // The three runs' repetitions take turns, so that a spell of load on the machine falls on all
  // of them alike; a flag given on the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::SetDefaultTimeUnit(benchmark::kNanosecond);
  bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The tracking thread's own CPU time: wall-clock time would count whatever else the machine
  // runs meanwhile, the spinning reader among it on a machine of few cores.
  auto median = [&](const char* name) {
    return reporter.cpuNanoseconds[std::string("BM_FrameWithTap/") + name + "/repeats:5_median"];
  };
  const double base = median("closed_baseline");
  for (const char* name : {"open_reader_30Hz", "open_reader_spinning"}) {
    const double ns = median(name);
    std::printf(
        "per frame (median CPU time), tap %s: %.1f ns, %.3fx the closed tap (%.1f ns; goal: "
        "close to 1)\n",
        name, ns, base > 0 ? ns / base : 0.0, base);
  }
  return base > 0 ? 0 : 1;
}
