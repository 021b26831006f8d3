// A long pen session through the whole in-process driver: does anything grow or slow down?
//
// A virtual unit streams a session of strokes, taps, holds and lifts, over and over, through the
// report thread, the queue, the tracking loop, the tables and the pointer machines, until the
// loop has taken the frames asked for (10^7 unless a count is given). Printed: resident memory
// after the start-up and at the end, the process's CPU time per frame over the first and the
// last tenth of the run (the baseline is the first tenth, measured in the same run), and what
// the pointer did. Throughout, every move must land on the screen and the left button must
// alternate between press and release; the run fails otherwise, or when the queue overflowed.
// The unit drops frames while the host is far behind, as a real one does, and says how many.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/spot.h"
#include "engine/tracking/engine_reset.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/event_service.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "settings_folder.h"
#include "tools/stored_calibration.h"

using namespace penwise;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
// Frames the unit may be ahead of the tracking loop (sent, or waiting to be) before it drops
// the next ones. The queue gives its room back only when a read empties it, so a host that
// stays a little behind for long overflows it whatever backlog it allows: the unit keeps
// within a few frames of the loop.
constexpr int64_t kFramesAhead = 8;

// Counts what reaches the pointer and keeps the checks that must hold over the whole run. The
// engine calls it from one thread at a time (the tracking thread of the one connection).
class WatchingEvents final : public platform::EventService {
 public:
  uint32_t open() override { return 1; }
  void close(uint32_t) override {}
  void setMouseLocation(uint32_t, int32_t x, int32_t y) override { moved(x, y); }
  void postEvent(uint32_t, int32_t type, uint32_t location) override {
    moved(platform::locationX(location), platform::locationY(location));
    if (type == platform::kLeftButtonDown) {
      if (leftDown) ++unpaired;
      leftDown = true;
      presses.fetch_add(1, std::memory_order_relaxed);
    } else if (type == platform::kLeftButtonUp) {
      if (!leftDown) ++unpaired;
      leftDown = false;
    } else if (type == platform::kRightButtonDown) {
      rightClicks.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void moveCursorToPoint(uint32_t, float x, float y) override {
    moved(static_cast<int32_t>(x), static_cast<int32_t>(y));
  }

  std::atomic<uint64_t> moves{0}, presses{0}, rightClicks{0}, offScreen{0};
  uint64_t unpaired = 0;  // read once the tracking thread has ended

 private:
  void moved(int32_t x, int32_t y) {
    moves.fetch_add(1, std::memory_order_relaxed);
    if (x < 0 || y < 0 || x >= kScreenW || y >= kScreenH) {
      if (offScreen.fetch_add(1, std::memory_order_relaxed) < 5)
        std::fprintf(stderr, "off the screen: %d %d\n", x, y);
    }
  }
  bool leftDown = false;
};

// Strokes across the whole board, taps, a hold and a triple tap, with lifts between them.
vu::PenSession longSession() {
  vu::PenSession s;
  for (int k = 0; k < 14; ++k) {
    double y0 = 80 + k * 65, y1 = y0 + 40;
    if (k % 2 == 0)
      s.drag(60, y0, 1860, y1, 300);
    else
      s.drag(1860, y1, 60, y0, 300);
    s.lift(12);
    s.tap(300 + k * 100, 540);
    s.lift(20);
  }
  s.hold(960, 540, 250).lift(20).tripleTap(600, 300).lift(40);
  return s;
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct Mark {
  double cpu, wall;
  int64_t frames;
};

Mark markAt(int64_t frames) {
  while (frameCnt.load(std::memory_order_relaxed) < frames) platform::sleepMs(2);
  return {cpuSeconds(), platform::monotonicMs(), frameCnt.load(std::memory_order_relaxed)};
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t frames = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  if (frames < 1000) {
    std::fprintf(stderr, "usage: bench_soak [frames, at least 1000]\n");
    return 2;
  }
  // Pauses of the protocol and of the loop's polls run a hundred times faster; the logic and
  // every frame's work are unchanged.
  platform::setTimeScale(0.01);
  platform::DiagCapture log;
  installTrackingLoop();

  // The single pointer with hold-for-right-click in front, so that holds make right clicks.
  bench::SettingsFolder folder("soak", bench::singlePointerSettings(true));

  vu::VirtualBus bus;
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen({kScreenW, kScreenH});
  WatchingEvents events;
  gServices = {&bus, &bus, &mainThread, &center, &events, nullptr, &screen, {}, {}};
  resetEngineForTest();

  auto unit = std::make_shared<vu::VirtualUnit>();
  unit->setType(0x31, 2);
  tools::storeCameraCalibration(*unit, 5, 5, 5, "ideal");
  // The session's frames are made once and streamed round and round, so that the unit's side
  // adds nothing that grows.
  auto camera = vu::CameraModel::preset("ideal", kScreenW, kScreenH);
  const std::vector<std::vector<uint8_t>> session = longSession().frames(*camera);
  // A unit whose host does not take its reports drops frames rather than send them late: the
  // queue is never driven to its overflow by the test's own pace, which a real unit, at a
  // hundredth of it, never reaches.
  std::atomic<uint64_t> dropped{0};
  int64_t sent = 0;  // the unit's thread only
  unit->setFrameSource([&session, &dropped, &sent, next = size_t{0}]() mutable {
    if (sent - frameCnt.load(std::memory_order_relaxed) >= kFramesAhead) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return std::vector<uint8_t>{};
    }
    ++sent;
    const auto& f = session[next];
    next = next + 1 == session.size() ? 0 : next + 1;
    return f;
  });
  // Far faster than a unit, to get through the frames in minutes.
  const char* rate = std::getenv("PENWISE_SOAK_FPS");
  unit->setFrameRate(rate ? std::atof(rate) : 20000);
  bus.plug(unit);

  auto* controller = SlateHIDController::sharedHIDController();
  controller->startHIDDeviceThread();
  while (log.count("\nSystem running ......\n") == 0) platform::sleepMs(5);

  const int64_t start = frameCnt.load(std::memory_order_relaxed);
  const int64_t tenth = frames / 10;
  long rssStart = residentKiB();
  Mark firstFrom = markAt(start);
  Mark firstTo = markAt(start + tenth);
  int64_t logged = 0;
  // The machines' log lines would grow the capture without bound: it is read and emptied as
  // the run goes on.
  size_t overflows = 0;
  while (frameCnt.load(std::memory_order_relaxed) < start + frames - tenth) {
    platform::sleepMs(50);
    std::string text = log.text();
    log.clear();
    overflows += countOf(text, "Buff_Tail>990!");
    logged += static_cast<int64_t>(text.size());
  }
  long rssBeforeLast = residentKiB();
  Mark lastFrom = markAt(start + frames - tenth);
  Mark lastTo = markAt(start + frames);
  long rssEnd = residentKiB();
  overflows += log.count("Buff_Tail>990!");

  controller->stopHidDeviceThread();
  bus.unplug(unit);
  gServices = {};

  auto perFrameUs = [](const Mark& a, const Mark& b) {
    return (b.cpu - a.cpu) * 1e6 / static_cast<double>(b.frames - a.frames);
  };
  double first = perFrameUs(firstFrom, firstTo), last = perFrameUs(lastFrom, lastTo);
  double wallSeconds = (lastTo.wall - firstFrom.wall) / 1000;
  std::printf("soak: %lld frames through the tracking loop in %.1f s (%.0f frames/s)\n",
              static_cast<long long>(lastTo.frames - firstFrom.frames), wallSeconds,
              static_cast<double>(lastTo.frames - firstFrom.frames) / wallSeconds);
  std::printf(
      "resident memory: %ld KiB after the start-up, %ld KiB before the last tenth, %ld KiB at the "
      "end (%.3fx)\n",
      rssStart, rssBeforeLast, rssEnd, static_cast<double>(rssEnd) / static_cast<double>(rssStart));
  std::printf(
      "CPU per frame (whole process): first tenth %.3f us, last tenth %.3f us (%.3fx the first)\n",
      first, last, last / first);
  std::printf(
      "pointer: %llu moves, %llu presses, %llu right clicks; %llu off the screen, %llu unpaired "
      "button events; %zu queue overflows; %llu frames dropped by the unit while the host was "
      "behind; %lld bytes of log\n",
      static_cast<unsigned long long>(events.moves.load()),
      static_cast<unsigned long long>(events.presses.load()),
      static_cast<unsigned long long>(events.rightClicks.load()),
      static_cast<unsigned long long>(events.offScreen.load()),
      static_cast<unsigned long long>(events.unpaired), overflows,
      static_cast<unsigned long long>(dropped.load()), static_cast<long long>(logged));
  bool sound = events.offScreen.load() == 0 && events.unpaired == 0 && overflows == 0 &&
               events.presses.load() > 0;
  return sound ? 0 : 1;
}
