// What one frame costs on its way to the pointer, and how late its event is posted.
//
// Cost: decoding a data frame, its TransB and the pointer machine, per frame, over a drawn
// zig-zag; the baseline, measured in the same run, is the decoding alone (a calibration-mode
// frame, which is not converted and reaches no machine).
// Delay: a virtual unit streams a stroke at 200 frames per second through the whole driver
// (report thread, queue, tracking loop, tables, machine); each frame's delay runs from the
// moment the report completing it is handed to the host to the moment its pointer move reaches
// the event back end. The baseline is the frame interval.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "engine/tracking/engine_reset.h"
#include "engine/tracking/tracking_loop.h"
#include "frame_bench.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/event_service.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "settings_folder.h"
#include "tools/stored_calibration.h"

using namespace penwise;
using bench::KeepingReporter;
using bench::zigZag;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

void BM_Frame(benchmark::State& state, int mode) {
  bench::frameCost(state, static_cast<bench::FramePath>(mode));
}

}  // namespace

BENCHMARK_CAPTURE(BM_Frame, decode_only_baseline, 0);
BENCHMARK_CAPTURE(BM_Frame, decode_TransB_single_pointer, 1);
BENCHMARK_CAPTURE(BM_Frame, decode_TransB_gesture, 2);

namespace {

// Times each data frame as the report completing it is handed over, and each pointer move.
struct DelayProbe final : public platform::EventService {
  uint32_t open() override { return 1; }
  void close(uint32_t) override {}
  void setMouseLocation(uint32_t, int32_t, int32_t) override {
    std::lock_guard guard(lock);
    moves.push_back({platform::monotonicMs(), frameCnt.load(std::memory_order_relaxed)});
  }
  void postEvent(uint32_t, int32_t, uint32_t) override {}
  void moveCursorToPoint(uint32_t, float, float) override {}

  // On the report thread: follows the stream's framing.
  void delivered(const platform::Report& report) {
    double now = platform::monotonicMs();
    std::lock_guard guard(lock);
    int n = std::min<int>(report[6], 6);
    for (int i = 0; i < n; ++i) {
      uint8_t b = report[i];
      if (remaining > 0) {
        if (--remaining == 0) frames.push_back(now);
      } else if (b == 0xFE) {
        remaining = 10;
      } else if (b == 0xFF) {
        frames.push_back(-1);  // a frame without a spot: counted, never moved to
      }
    }
  }

  struct Move {
    double ms;
    int32_t frame;
  };
  std::mutex lock;
  std::vector<double> frames;  // by frame number from the first streamed frame
  std::vector<Move> moves;
  int remaining = 0;
};

struct Delays {
  double median = 0, p99 = 0;
  size_t count = 0;
};

Delays measureDelay(double fps, int frames) {
  platform::DiagCapture quiet;  // the driver's diagnostic lines
  bench::SettingsFolder folder("pointer", bench::singlePointerSettings());

  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({kScreenW, kScreenH});
  DelayProbe probe;
  gServices = {&bus, &bus, &mainThread, &center, &probe, nullptr, &screen, {}, {}};
  resetEngineForTest();

  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 2);
  tools::storeCameraCalibration(*unit, 5, 5, 5, "ideal");
  unit->setFrameRate(fps);
  vu::PenPlayer player;
  player.setCamera("ideal", kScreenW, kScreenH);
  player.attachTo(*unit);
  bus.plug(unit);

  Delays d;
  {
    auto* controller = SlateHIDController::sharedHIDController();
    controller->startHIDDeviceThread();
    while (quiet.count("\nSystem running ......\n") == 0) platform::sleepMs(5);
    platform::sleepMs(400);  // the loop's first pause and the frames queued meanwhile
    // Only frames without a spot stream now, so every report starts a frame.
    unit->setDeliveryObserver([&](const platform::Report& r) { probe.delivered(r); });
    platform::sleepMs(100);
    player.play(zigZag(frames / 300 + 1, 300));
    player.waitUntilIdle(std::chrono::milliseconds(static_cast<int>(frames / fps * 1000) + 60000));
    platform::sleepMs(200);
    unit->setDeliveryObserver({});
    controller->stopHidDeviceThread();
    bus.unplug(unit);
  }

  std::vector<double> delays;
  {
    std::lock_guard guard(probe.lock);
    // The tracking loop counts frames from its start, the probe from when it was installed:
    // the first move is the press on the stroke's second frame, which fixes the offset.
    auto firstData =
        std::find_if(probe.frames.begin(), probe.frames.end(), [](double t) { return t >= 0; });
    if (!probe.moves.empty() && firstData != probe.frames.end()) {
      int64_t offset =
          static_cast<int64_t>(probe.moves.front().frame) - 1 - (firstData - probe.frames.begin());
      for (const auto& m : probe.moves) {
        int64_t at = m.frame - offset;
        if (at < 0 || at >= static_cast<int64_t>(probe.frames.size())) continue;
        double sent = probe.frames[static_cast<size_t>(at)];
        if (sent >= 0 && m.ms >= sent) delays.push_back(m.ms - sent);
      }
    }
  }
  gServices = {};
  std::sort(delays.begin(), delays.end());
  d.count = delays.size();
  if (!delays.empty()) {
    d.median = delays[delays.size() / 2];
    d.p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  installTrackingLoop();
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double base = reporter.nanoseconds["BM_Frame/decode_only_baseline"];
  for (const char* name : {"decode_TransB_single_pointer", "decode_TransB_gesture"}) {
    double ns = reporter.nanoseconds[std::string("BM_Frame/") + name];
    std::printf(
        "per frame, %s: %.1f ns (%.3f us; goal under 2 us), %.1fx the bare decoding (%.1f ns)\n",
        name, ns, ns / 1000, base > 0 ? ns / base : 0.0, base);
  }
  constexpr double kFps = 200;
  Delays d = measureDelay(kFps, 2400);
  double interval = 1000 / kFps;
  std::printf(
      "report to pointer move at %.0f frames/s, %zu frames: median %.3f ms, p99 %.3f ms (goal: "
      "median under 0.3 ms); %.3f and %.3f of the %.1f ms frame interval\n",
      kFps, d.count, d.median, d.p99, d.median / interval, d.p99 / interval, interval);
  return d.count > 0 ? 0 : 1;
}
