// What the running driver costs the machine: its resident memory once the tables are built, and
// its processor time while a unit streams frames without a spot and while no unit is plugged
// in. The driver runs as it ships (the program itself, on Qt's offscreen platform, at real
// time), and each figure is printed against a baseline taken in the same run.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMeasureSeconds = 10;

using penwise::bench::cpuNs;
using penwise::bench::fileHas;

// A "Name:   value kB" line of /proc/<pid>/status, in MiB.
double statusMiB(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0)
      return std::strtod(line.c_str() + std::strlen(name), nullptr) / 1024;
  return 0;
}

struct Driver {
  pid_t pid = -1;
  fs::path log;
};

// Starts the driver with its diagnostic lines in `log` and its pointer calls thrown away.
Driver start(const char* program, const fs::path& folder, bool virtualUnit) {
  Driver d;
  d.log = folder / (virtualUnit ? "streaming.txt" : "no-unit.txt");
  std::vector<std::string> args = {"--pointer", "record=/dev/null"};
  if (virtualUnit) args.push_back("--virtual-unit");
  d.pid = penwise::bench::startDriver(program, args, folder / "driver", d.log);
  return d;
}

void stop(Driver& d) {
  penwise::bench::stopDriver(d.pid);
  d.pid = -1;
}

struct Load {
  double rssMiB = 0, peakMiB = 0, cpuPercent = 0;
};

// Waits until `ready` appears in the log (or a settling time without one), then measures.
bool measure(Driver& d, const char* ready, Load& load) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (ready && !fileHas(d.log, ready)) {
    if (Clock::now() > deadline || waitpid(d.pid, nullptr, WNOHANG) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Past the start-up's last allocations and the first frames.
  std::this_thread::sleep_for(std::chrono::seconds(ready ? 1 : 3));
  double before = cpuNs(d.pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
  double used = cpuNs(d.pid) - before;
  double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
  load.cpuPercent = 100 * used / elapsed;
  load.rssMiB = statusMiB(d.pid, "VmRSS:");
  load.peakMiB = statusMiB(d.pid, "VmHWM:");
  return load.rssMiB > 0;
}

// The least any driver of this design can cost per frame: one thread woken by the unit's frame
// (here a timer at the same rate) hands it to a second thread that waits for it. On a virtual
// machine a wake is dear, so this floor is the baseline the streaming figure is measured against.
double twoWakesPerFramePercent(double framesPerSecond) {
  std::mutex lock;
  std::condition_variable arrived;
  int frames = 0, taken = 0;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::unique_lock guard(lock);
    while (!stop) {
      arrived.wait(guard, [&] { return frames > taken || stop; });
      taken = frames;
    }
  });
  timespec cpu0{}, cpu1{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
  auto t0 = Clock::now();
  std::thread unit([&] {
    auto next = Clock::now();
    auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / framesPerSecond));
    while (Clock::now() - t0 < std::chrono::duration<double>(kMeasureSeconds)) {
      next += period;
      std::this_thread::sleep_until(next);
      {
        std::lock_guard guard(lock);
        ++frames;
      }
      arrived.notify_one();
    }
  });
  unit.join();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  {
    std::lock_guard guard(lock);
    stop = true;
  }
  arrived.notify_one();
  reader.join();
  double used = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
  return 100 * used / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 1 ? argv[1] : PENWISE_DRIVER_PROGRAM;
  fs::path folder = fs::temp_directory_path() / ("penwise-load-" + std::to_string(getpid()));
  fs::create_directories(folder / "driver");

  // The baseline: the same program with nothing to track (no unit on this machine's buses, or
  // none that is a Penwise unit), so no tables and no frames.
  Driver idle = start(program, folder, false);
  Load none;
  bool idleOk = idle.pid > 0 && measure(idle, nullptr, none);
  stop(idle);

  Driver streaming = start(program, folder, true);
  Load tracking;
  bool streamingOk = streaming.pid > 0 && measure(streaming, "System running", tracking);
  stop(streaming);
  fs::remove_all(folder);
  double floorPercent = twoWakesPerFramePercent(100);
  if (!idleOk || !streamingOk) {
    std::fprintf(stderr, "bench_driver_load: the driver did not %s\n",
                 idleOk ? "reach tracking against its virtual unit" : "keep running");
    return 1;
  }

  std::printf("driver without a unit (baseline): resident %.1f MiB (peak %.1f MiB)\n", none.rssMiB,
              none.peakMiB);
  std::printf(
      "driver tracking, tables built: resident %.1f MiB (peak %.1f MiB), %.2fx the "
      "baseline\n",
      tracking.rssMiB, tracking.peakMiB, tracking.rssMiB / none.rssMiB);
  std::printf(
      "processor over %.0f s, as a share of one core: streaming 100 frames per second "
      "without a spot %.3f %% (the virtual unit's own thread included), no unit %.3f %% "
      "(goal: below 1 %% and close to 0)\n",
      kMeasureSeconds, tracking.cpuPercent, none.cpuPercent);
  std::printf(
      "baseline, two thread wakes per frame at 100 frames per second: %.3f %%; streaming "
      "costs %.2fx that\n",
      floorPercent, tracking.cpuPercent / floorPercent);
  return 0;
}
