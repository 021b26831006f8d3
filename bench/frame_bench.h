// What the benchmarks that feed frames to the engine share: a back end that only counts, a drawn
// zig-zag of strokes, the per-frame cost of its frames, and a reporter that keeps each
// benchmark's time for the summary lines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/spot.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/event_service.h"
#include "platform/log.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"
#include "tools/stored_calibration.h"

namespace penwise::bench {

// A back end that only counts, so that the machines' own cost is what is measured.
class CountingEvents final : public platform::EventService {
 public:
  uint32_t open() override { return 1; }
  void close(uint32_t) override {}
  void setMouseLocation(uint32_t, int32_t, int32_t) override { ++calls; }
  void postEvent(uint32_t, int32_t, uint32_t) override { ++calls; }
  void moveCursorToPoint(uint32_t, float, float) override { ++calls; }
  uint64_t calls = 0;
};

// On a 1920 × 1080 screen.
inline vu::PenSession zigZag(int strokes, int framesPerStroke) {
  vu::PenSession s;
  for (int k = 0; k < strokes; ++k) {
    double y0 = 150 + (k % 7) * 110, y1 = y0 + 60;
    if (k % 2 == 0)
      s.drag(200, y0, 1700, y1, framesPerStroke);
    else
      s.drag(1700, y1, 200, y0, framesPerStroke);
  }
  return s;
}

// What a frame goes through: the decoding alone (a calibration-mode frame, which is not
// converted and reaches no machine), or on through TransB to the single-pointer machine or the
// gesture machine.
enum class FramePath { DecodeOnly = 0, SinglePointer = 1, Gesture = 2 };

// One frame of the zig-zag per iteration, on the tables of an ideal camera's 5 × 5 calibration
// built as a start-up builds them.
inline void frameCost(benchmark::State& state, FramePath path) {
  constexpr int kScreenW = 1920, kScreenH = 1080;
  static const bool built = tools::loadCameraTables("ideal", kScreenW, kScreenH);
  if (!built) {
    state.SkipWithError("the tables could not be built");
    return;
  }
  platform::DiagCapture quiet;  // the machines' log lines
  auto camera = vu::CameraModel::preset("ideal", kScreenW, kScreenH);
  std::vector<std::vector<uint8_t>> frames = zigZag(8, 250).frames(*camera);
  CountingEvents events;
  gServices.eventService = &events;
  gConnection.connect = 1;
  resetPointerMachinesForTest();
  resetFrameDispatchForTest();
  gCalibration.InCalibB = path == FramePath::DecodeOnly ? 1 : 0;
  gSettings.doubleK = path == FramePath::Gesture ? 1 : 0;
  gSettings.RSimu = 0;
  size_t k = 0;
  for (auto _ : state) {
    const auto& f = frames[k];
    k = k + 1 == frames.size() ? 0 : k + 1;
    frameCnt.fetch_add(1, std::memory_order_relaxed);
    int on = decodeDataFrame(f.data() + 1);
    if (path != FramePath::DecodeOnly) SignB(on);
    benchmark::DoNotOptimize(on);
    if (k == 0) quiet.clear();
  }
  gCalibration.InCalibB = 0;
  gConnection.connect = 0;
  gServices.eventService = nullptr;
  state.counters["calls_per_frame"] =
      benchmark::Counter(static_cast<double>(events.calls) / state.iterations());
}

// Keeps each benchmark's time per iteration for the summary lines: wall-clock, and the CPU time
// of the thread that runs it.
class KeepingReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      nanoseconds[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpuNanoseconds[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanoseconds;
  std::map<std::string, double> cpuNanoseconds;
};

}  // namespace penwise::bench
