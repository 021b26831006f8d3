// How late a frame's pointer event reaches uinput through the real back ends under the kernel
// stand-in, against the same run in-process.
//
// A virtual unit streams a stroke at 100 frames per second through the whole engine (report
// thread, queue, tracking loop, tables, single-pointer machine). Each frame's delay runs from the
// moment the report completing it leaves the unit to the moment its pointer event is taken:
// through hidraw and uinput on umockdev (the stand-in records each input event as it is written),
// and, as the baseline of the same run, through the in-process bus to an event back end in the
// process. Run it under umockdev's preload library: umockdev-wrapper bench_kernel_latency.
//
// Then the driver program's processor share while the pen draws at 100 frames per second: the
// program on the stand-in (hidraw and uinput) against the same program with its virtual unit
// in-process, as the baseline of the same run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/spot.h"
#include "engine/tracking/engine_reset.h"
#include "engine/tracking/tracking_loop.h"
#include "kernel_stand_in.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/linux/hidraw.h"
#include "platform/linux/uinput_events.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "settings_folder.h"
#include "tools/stored_calibration.h"

using namespace penwise;
namespace fs = std::filesystem;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr double kFps = 100;
constexpr int kFrames = 1500;

using Clock = std::chrono::steady_clock;

// Passes every step on, and notes which frame each one belongs to: each step is one report
// (SYN_REPORT) on the uinput device, in the same order.
class FrameNotingEvents final : public platform::EventService {
 public:
  explicit FrameNotingEvents(platform::EventService* next) : next_(next) {}
  uint32_t open() override { return next_ ? next_->open() : 1; }
  void close(uint32_t handle) override {
    if (next_) next_->close(handle);
  }
  void setMouseLocation(uint32_t handle, int32_t x, int32_t y) override {
    note();
    if (next_) next_->setMouseLocation(handle, x, y);
  }
  void postEvent(uint32_t handle, int32_t type, uint32_t location) override {
    note();
    if (next_) next_->postEvent(handle, type, location);
  }
  void moveCursorToPoint(uint32_t handle, float x, float y) override {
    note();
    if (next_) next_->moveCursorToPoint(handle, x, y);
  }

  struct Step {
    Clock::time_point at;
    int32_t frame;
  };
  std::vector<Step> steps() {
    std::lock_guard guard(lock_);
    return steps_;
  }

 private:
  void note() {
    std::lock_guard guard(lock_);
    steps_.push_back({Clock::now(), frameCnt.load(std::memory_order_relaxed)});
  }
  platform::EventService* next_;
  std::mutex lock_;
  std::vector<Step> steps_;
};

// The time each data frame's last report left the unit, in stream order (frames without a spot
// count as frames too).
class FrameClock {
 public:
  void delivered(const platform::Report& report) {
    auto now = Clock::now();
    std::lock_guard guard(lock_);
    int n = std::min<int>(report[6], 6);
    for (int i = 0; i < n; ++i) {
      uint8_t b = report[i];
      if (remaining_ > 0) {
        if (--remaining_ == 0) frames_.push_back({now, true});
      } else if (b == 0xFE) {
        remaining_ = 10;
      } else if (b == 0xFF) {
        frames_.push_back({now, false});
      }
    }
  }
  struct Frame {
    Clock::time_point at;
    bool data;
  };
  std::vector<Frame> frames() {
    std::lock_guard guard(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  std::vector<Frame> frames_;
  int remaining_ = 0;
};

struct Delays {
  double median = 0, p99 = 0;
  size_t count = 0;
};

Delays summarise(std::vector<double> delays) {
  Delays d;
  std::sort(delays.begin(), delays.end());
  d.count = delays.size();
  if (!delays.empty()) {
    d.median = delays[delays.size() / 2];
    d.p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
  }
  return d;
}

Delays measure(bool throughKernel) {
  platform::DiagCapture quiet;
  bench::SettingsFolder folder("kernel", bench::singlePointerSettings());

  std::unique_ptr<test::KernelStandIn> kernel;
  vu::VirtualBus bus;
  platform::linux_::HidrawService hidraw;
  platform::FixedScreen screen({kScreenW, kScreenH});
  std::unique_ptr<platform::linux_::UinputEventService> uinput;
  if (throughKernel) {
    kernel = std::make_unique<test::KernelStandIn>();
    uinput = std::make_unique<platform::linux_::UinputEventService>(&screen);
  }
  FrameNotingEvents events(uinput.get());
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  gServices = {};
  gServices.hid = throughKernel ? static_cast<platform::HidService*>(&hidraw) : &bus;
  gServices.mainThread = &mainThread;
  gServices.notifications = &center;
  gServices.eventService = &events;
  gServices.mainScreen = &screen;
  resetEngineForTest();

  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 2);
  tools::storeCameraCalibration(*unit, 5, 5, 5, "ideal");
  unit->setFrameRate(kFps);
  vu::PenPlayer player;
  player.setCamera("ideal", kScreenW, kScreenH);
  player.attachTo(*unit);
  if (throughKernel)
    kernel->plug(unit);
  else
    bus.plug(unit);

  FrameClock clock;
  auto* controller = SlateHIDController::sharedHIDController();
  controller->startHIDDeviceThread();
  while (quiet.count("\nSystem running ......\n") == 0) platform::sleepMs(5);
  platform::sleepMs(400);  // the loop's first pause and the frames queued meanwhile
  unit->setDeliveryObserver([&](const platform::Report& r) { clock.delivered(r); });
  platform::sleepMs(100);
  vu::PenSession stroke;
  for (int k = 0; k < kFrames / 300; ++k) stroke.drag(200, 150 + 100 * k, 1700, 210 + 100 * k, 300);
  player.play(stroke);
  player.waitUntilIdle(std::chrono::milliseconds(static_cast<int>(kFrames / kFps * 1000) + 60000));
  platform::sleepMs(200);
  unit->setDeliveryObserver({});
  controller->stopHidDeviceThread();

  // When each step was taken: by the in-process back end, or by the stand-in's uinput device.
  auto steps = events.steps();
  if (throughKernel) {
    std::vector<Clock::time_point> reports;
    for (const auto& device : kernel->uinputDevices())
      if (device.created)
        for (const auto& e : device.events)
          if (e.type == EV_SYN && e.code == SYN_REPORT) reports.push_back(e.at);
    steps.resize(std::min(steps.size(), reports.size()));
    for (size_t i = 0; i < steps.size(); ++i) steps[i].at = reports[i];
    kernel->unplug();
  } else {
    bus.unplug(unit);
  }

  auto frames = clock.frames();
  std::vector<double> delays;
  // The tracking loop counts frames from its start, the clock from when it was installed: the
  // first step is on the stroke's first data frames, which fixes the offset.
  auto firstData = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f.data; });
  if (!steps.empty() && firstData != frames.end()) {
    // The press comes on the stroke's second frame; its move is the first step.
    int64_t offset = static_cast<int64_t>(steps.front().frame) - 1 - (firstData - frames.begin());
    for (const auto& s : steps) {
      int64_t at = s.frame - offset;
      if (at < 0 || at >= static_cast<int64_t>(frames.size())) continue;
      const auto& f = frames[static_cast<size_t>(at)];
      if (f.data && s.at >= f.at)
        delays.push_back(std::chrono::duration<double, std::milli>(s.at - f.at).count());
    }
  }
  gServices = {};
  return summarise(delays);
}

// The driver program's share of one core while the pen draws, measured over this long.
constexpr double kShareSeconds = 10;
// The offscreen platform's screen, which the unit's stored calibration is made for.
constexpr int kOffscreen = 800;
// The pen's stroke outlasts the measurement (frames at 100 per second).
constexpr const char* kLongStroke = "drag 100 100 700 700 2000\n";

// Runs the driver program with `args` until it tracks, then measures its processor share while
// the pen draws; negative when it did not get that far.
double driverShare(const fs::path& folder, const std::vector<std::string>& args,
                   const std::function<void()>& onRunning) {
  const fs::path log = folder / "out.txt";
  pid_t pid = bench::startDriver(PENWISE_DRIVER_PROGRAM, args, folder / "driver", log);
  if (pid <= 0) return -1;
  double share = -1;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!bench::fileHas(log, "System running") && Clock::now() < deadline &&
         waitpid(pid, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (bench::fileHas(log, "System running")) {
    onRunning();
    // Past the stream's start and the pen's first frames.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double before = bench::cpuNs(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kShareSeconds));
    double used = bench::cpuNs(pid) - before;
    share = 100 * used / std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  }
  bench::stopDriver(pid);
  return share;
}

struct Shares {
  double inProcess = -1, kernel = -1;
};

Shares driverShares() {
  Shares shares;
  auto folder = fs::temp_directory_path() / ("penwise-bench-share-" + std::to_string(getpid()));
  fs::create_directories(folder / "driver");
  std::ofstream(folder / "stroke.txt") << kLongStroke;
  shares.inProcess = driverShare(
      folder,
      {"--virtual-unit=" + (folder / "stroke.txt").string(), "--pointer", "record=/dev/null"},
      [] {});

  test::KernelStandIn kernel;
  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 2);
  unit->setFrameRate(kFps);
  tools::storeCalibrationForScreen(*unit, kOffscreen, kOffscreen, 5, 5, 5, "mild");
  vu::PenPlayer pen;
  pen.setCamera("mild", kOffscreen, kOffscreen);
  pen.attachTo(*unit);
  kernel.plug(unit);
  shares.kernel = driverShare(folder, {"--pointer", "uinput"}, [&] {
    // As the in-process unit does: the pen starts once the stream has begun.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    pen.play(vu::parsePenSession(kLongStroke).session);
  });
  pen.clear();
  kernel.unplug();
  fs::remove_all(folder);
  return shares;
}

}  // namespace

int main() {
  installTrackingLoop();
  std::string why = test::KernelStandIn::unavailableReason();
  if (!why.empty()) {
    std::fprintf(stderr, "bench_kernel_latency: %s\n", why.c_str());
    return 77;
  }
  Delays inProcess = measure(false);
  Delays kernel = measure(true);
  std::printf(
      "report to pointer event at %.0f frames/s: in-process (baseline) median %.3f ms, p99 %.3f "
      "ms over %zu frames; through hidraw and uinput on the stand-in median %.3f ms, p99 %.3f ms "
      "over %zu frames: %.1fx and %.1fx the baseline\n",
      kFps, inProcess.median, inProcess.p99, inProcess.count, kernel.median, kernel.p99,
      kernel.count, inProcess.median > 0 ? kernel.median / inProcess.median : 0.0,
      inProcess.p99 > 0 ? kernel.p99 / inProcess.p99 : 0.0);
  Shares shares = driverShares();
  std::printf(
      "penwise-driver's processor share over %.0f s while the pen draws at %.0f frames/s, of one "
      "core: virtual unit in-process (baseline) %.3f %%; through hidraw and uinput on the "
      "stand-in %.3f %%: %.2fx the baseline\n",
      kShareSeconds, kFps, shares.inProcess, shares.kernel,
      shares.inProcess > 0 ? shares.kernel / shares.inProcess : 0.0);
  return inProcess.count > 0 && kernel.count > 0 && shares.inProcess > 0 && shares.kernel > 0 ? 0
                                                                                              : 1;
}
