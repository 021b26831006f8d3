// penwise-driver as a whole under the kernel stand-in: hidraw, udev and uinput as the kernel gives
// them, a unit plugged in, used by the pen, pulled out in mid-stroke and plugged in again.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel_stand_in.h"
#include "platform/linux/uinput_events.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/wire.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

// Qt's offscreen screen.
constexpr int kScreen = 800;
// How far the pointer may lie from the pen, in pixels, as the demonstration allows.
constexpr double kTolerance = 4;
constexpr const char* kPreset = "mild";

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The end of a long log, where a failure shows.
std::string tail(const std::string& text) {
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

size_t occurrencesOf(const std::vector<RecordedInputEvent>& events, uint16_t button, int value) {
  size_t count = 0;
  for (const auto& e : events) count += (e.type == EV_KEY && e.code == button && e.value == value);
  return count;
}

double pixel(int32_t value) {
  return value * static_cast<double>(kScreen) / (platform::linux_::kAbsoluteMax + 1.0);
}

// The pointer as the input-event stream leaves it at each SYN_REPORT.
struct PointerState {
  double x = -1, y = -1;
  bool left = false, right = false;
};

std::vector<PointerState> replay(const std::vector<RecordedInputEvent>& events) {
  std::vector<PointerState> frames;
  PointerState now;
  for (const auto& e : events) {
    if (e.type == EV_ABS && e.code == ABS_X) now.x = pixel(e.value);
    if (e.type == EV_ABS && e.code == ABS_Y) now.y = pixel(e.value);
    if (e.type == EV_KEY && e.code == BTN_LEFT) now.left = e.value != 0;
    if (e.type == EV_KEY && e.code == BTN_RIGHT) now.right = e.value != 0;
    if (e.type == EV_SYN && e.code == SYN_REPORT) frames.push_back(now);
  }
  return frames;
}

bool near(const PointerState& p, double x, double y) {
  return std::abs(p.x - x) <= kTolerance && std::abs(p.y - y) <= kTolerance;
}

// The pointer devices as the stand-in saw them, for a failure's message.
std::string describe(const std::vector<UinputDeviceRecord>& devices) {
  std::ostringstream text;
  for (size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    auto frames = replay(d.events);
    text << "device " << i << (d.created ? " created" : "") << (d.destroyed ? " destroyed" : "")
         << ", " << d.events.size() << " events";
    if (!frames.empty()) text << ", last at " << frames.back().x << " " << frames.back().y;
    text << "\n";
  }
  return text.str();
}

// How far the pointer lies from the pen's straight stroke from (x0, y) to (x1, y).
double offStroke(const PointerState& p, double x0, double x1, double y) {
  double dx = p.x < x0 ? x0 - p.x : (p.x > x1 ? p.x - x1 : 0);
  return std::hypot(dx, p.y - y);
}

// The stroke the tests draw, "drag 200 200 600 200 40": the pointer presses within its first
// frames (10 px apart), follows it without going back and releases at its end. `up` is the frame of
// the release.
void expectTheStroke(const std::vector<PointerState>& frames, size_t& up) {
  size_t down = 0;
  while (down < frames.size() && !frames[down].left) ++down;
  ASSERT_LT(down, frames.size()) << "no press";
  EXPECT_LE(offStroke(frames[down], 200, 600, 200), kTolerance);
  EXPECT_LE(frames[down].x, 230) << frames[down].x << " " << frames[down].y;
  up = down;
  while (up < frames.size() && frames[up].left) {
    EXPECT_LE(offStroke(frames[up], 200, 600, 200), kTolerance)
        << "frame " << up << ": " << frames[up].x << " " << frames[up].y;
    if (up > down) {
      EXPECT_GE(frames[up].x, frames[up - 1].x - kTolerance) << "the stroke went back";
    }
    ++up;
  }
  ASSERT_LT(up, frames.size()) << "no release";
  EXPECT_LE(offStroke(frames[up], 200, 600, 200), kTolerance);
  EXPECT_GE(frames[up].x, 570) << frames[up].x << " " << frames[up].y;
}

// Another unit than the built-in one: other identifiers, masks and border addends.
wire::UnitProfile secondProfile() {
  wire::UnitProfile profile{
      .vendorId = 0x2e8a, .productId = 0x10c4, .maskU = 0x1234, .maskV = 0xa5c3};
  for (auto& addend : profile.borderAddends) addend = static_cast<uint16_t>(addend + 1);
  return profile;
}

// The calibration targets the driver has announced in its log so far, in its window's
// coordinates (y upward): each is logged as its x, then its y, after " -- ".
std::vector<std::pair<double, double>> announcedTargets(const std::string& log) {
  static const std::regex line(R"((x|y)Step=[^\n]* -- ([-0-9.]+)\n)");
  std::vector<std::pair<double, double>> targets;
  double x = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    double value = std::stod((*it)[2]);
    if ((*it)[1] == "x")
      x = value;
    else
      targets.emplace_back(x, value);
  }
  return targets;
}

// Whether a border table as the unit unscrambled it carries the check values of its entries
// (entries 311 and 312, from the sums of the 311 before them): with the wrong addends every
// entry is off, and the checks are not.
bool borderChecksHold(const vu::VirtualUnit::BorderTable& table) {
  unsigned sL = 0, sR = 0;
  for (int i = 0; i < 311; ++i) {
    sL += table.left[i];
    sR += table.right[i];
  }
  sL %= 256;
  sR %= 256;
  return table.left[311] == (sL + 10) % 256 && table.right[311] == (sR + 11) % 256 &&
         table.right[312] == (sR + table.right[311] + 19) % 256 &&
         table.left[312] == (sL + table.left[311] + 105) % 256;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// logind as python3-dbusmock's template gives it, on a bus of the test's own that the driver
// takes for the system bus. Its helpers run without the sanitizer and umockdev libraries that
// the test's environment preloads.
class LogindOnAPrivateBus {
 public:
  ~LogindOnAPrivateBus() {
    if (emitter_) ::pclose(emitter_);
    if (!scriptPath_.empty())
      std::system(("rm -f '" + scriptPath_ + "' '" + readyFile_ + "'").c_str());
    for (pid_t p : {logind_, daemon_}) {
      if (p <= 0) continue;
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Empty when it runs; else why not.
  std::string start() {
    if (::access(kPython, X_OK) != 0 ||
        std::system("env -u LD_PRELOAD /usr/bin/python3 -c 'import dbus, dbusmock' 2>/dev/null") !=
            0)
      return "python3-dbusmock is not installed (scripts/setup installs it)";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    daemon_ = spawn({"dbus-daemon", "--session", "--print-address=1", "--nofork"}, pipeFds[1]);
    ::close(pipeFds[1]);
    FILE* from = ::fdopen(pipeFds[0], "r");
    char line[512] = {};
    bool got = from && std::fgets(line, sizeof line, from);
    if (from) std::fclose(from);
    if (!got) return "dbus-daemon gave no address";
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' '))
      address_.pop_back();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    logind_ = spawn({kPython, "-m", "dbusmock", "--system", "--template", "logind"}, -1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Waits for the stand-in, adds the session the driver asks for, then emits a sleep and a
    // wake for every line it reads.
    std::string script =
        "import dbus, sys, time\n"
        "bus = dbus.bus.BusConnection(sys.argv[1])\n"
        "for _ in range(400):\n"
        "    if bus.name_has_owner('org.freedesktop.login1'): break\n"
        "    time.sleep(0.05)\n"
        "mock = dbus.Interface(bus.get_object('org.freedesktop.login1', "
        "'/org/freedesktop/login1'), 'org.freedesktop.DBus.Mock')\n"
        "mock.AddSession('auto', 'seat0', dbus.UInt32(1000), 'user', True)\n"
        "print('ready', flush=True)\n"
        "for line in sys.stdin:\n"
        "    for asleep in (True, False):\n"
        "        mock.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', "
        "[dbus.Boolean(asleep)])\n";
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/penwise-logind-" + std::to_string(::getpid()) + ".py";
    std::ofstream(path) << script;
    scriptPath_ = path;
    readyFile_ = path + ".ready";
    std::string command = "env -u LD_PRELOAD " + std::string(kPython) + " " + path + " '" +
                          address_ + "' > " + readyFile_;
    emitter_ = ::popen(command.c_str(), "w");
    if (!emitter_) return "the emitter cannot be started";
    for (int i = 0; i < 400 && fileText(readyFile_).find("ready") == std::string::npos; ++i)
      std::this_thread::sleep_for(50ms);
    if (fileText(readyFile_).find("ready") == std::string::npos)
      return "the logind stand-in did not come up";
    return {};
  }

  const std::string& address() const { return address_; }

  // PrepareForSleep(true), then PrepareForSleep(false), at once.
  void sleepAndWake() {
    std::fputs("go\n", emitter_);
    std::fflush(emitter_);
  }

 private:
  static constexpr const char* kPython = "/usr/bin/python3";

  static pid_t spawn(std::vector<std::string> argv, int stdoutFd) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("LD_PRELOAD");
      if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

  pid_t daemon_ = -1, logind_ = -1;
  FILE* emitter_ = nullptr;
  std::string address_, scriptPath_, readyFile_;
};

class DriverUnderKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = KernelStandIn::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/penwise-kernel-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // The settings folder is the one that holds the application folder.
    ASSERT_EQ(::mkdir((dir + "/driver").c_str(), 0700), 0);
    kernel = std::make_unique<KernelStandIn>();
    unit->setType(0x31, 0x02);
    unit->setFrameRate(100);
    ASSERT_TRUE(tools::storeCalibrationForScreen(*unit, kScreen, kScreen, 5, 5, 5, kPreset));
    ASSERT_TRUE(pen.setCamera(kPreset, kScreen, kScreen));
    pen.attachTo(*unit);
  }

  void TearDown() override {
    wire::useUnitProfile(wire::UnitProfile{});
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    kernel.reset();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }

  void startDriver(bool calibrate = false) {
    out = dir + "/out.txt";
    err = dir + "/err.txt";
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // umockdev's preload library and its testbed come with the environment.
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("PENWISE_BUNDLE_PATH", (dir + "/driver").c_str(), 1);
      // A runtime folder of the test's own: a driver of the user's does not keep this one out.
      const std::string runtime = dir + "/runtime";
      ::mkdir(runtime.c_str(), 0700);
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      // Every report crosses umockdev's socket, which takes longer than a USB frame, and longer
      // still under a sanitizer: the protocol's time-outs (20 tries of 1 ms for a handshake) are
      // kept long enough for the replies they wait for.
      if (const char* scale = std::getenv("PENWISE_KERNEL_DRIVER_TIME_SCALE"))
        ::setenv("PENWISE_TIME_SCALE", scale, 1);
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      if (!systemBus.empty()) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
        ::_exit(126);
      ::execl(PENWISE_DRIVER, "penwise-driver", "--pointer", "uinput",
              calibrate ? "--calibrate" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  bool logShows(const std::string& needle, size_t count, std::chrono::milliseconds bound = 30s) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (occurrences(fileText(out), needle) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (exited()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  bool exited() {
    if (pid <= 0) return true;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    exitStatus = status;
    pid = -1;
    return true;
  }

  // SIGTERM, as the uninstaller ends the driver; the wait status, or -1 when it did not quit.
  int terminate() {
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return exitStatus;
  }

  void play(const char* text) {
    auto parsed = vu::parsePenSession(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    pen.play(parsed.session);
  }

  // The events of the n-th pointer device the driver made (one per connection).
  std::vector<RecordedInputEvent> eventsOf(size_t device) {
    auto devices = kernel->uinputDevices();
    std::vector<UinputDeviceRecord> made;
    for (auto& d : devices)
      if (d.created) made.push_back(d);
    return device < made.size() ? made[device].events : std::vector<RecordedInputEvent>{};
  }

  bool waitForDevices(size_t count) {
    return kernel->waitForUinput(
        [&](const std::vector<UinputDeviceRecord>& devices) {
          size_t made = 0;
          for (const auto& d : devices) made += d.created ? 1 : 0;
          return made >= count;
        },
        30s);
  }

  bool waitForButton(size_t device, uint16_t button, int value, size_t count) {
    return kernel->waitForUinput(
        [&](const std::vector<UinputDeviceRecord>& devices) {
          size_t made = 0;
          for (const auto& d : devices) {
            if (!d.created || made++ != device) continue;
            // Counted once its report is complete, so that the state it leaves can be read.
            size_t seen = 0, pending = 0;
            for (const auto& e : d.events) {
              pending += (e.type == EV_KEY && e.code == button && e.value == value) ? 1 : 0;
              if (e.type == EV_SYN && e.code == SYN_REPORT) seen += std::exchange(pending, 0);
            }
            return seen >= count;
          }
          return false;
        },
        30s);
  }

  // Waits until the unit has taken `count` output reports since `base`.
  bool waitForWrites(uint64_t base, uint64_t count) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (kernel->writesTaken() < base + count) {
      if (std::chrono::steady_clock::now() > deadline || exited()) return false;
      std::this_thread::sleep_for(200us);
    }
    return true;
  }

  // The pen draws to (500, 300) and rests there; whether the last pointer device made shows it.
  bool penFollowedOnTheLastDevice() {
    pen.clear();
    play("lift 10\ndrag 300 300 500 300 20\nhold 500 300 30\nlift 20\n");
    return kernel->waitForUinput(
        [&](const std::vector<UinputDeviceRecord>& devices) {
          const UinputDeviceRecord* last = nullptr;
          for (const auto& d : devices)
            if (d.created) last = &d;
          if (!last) return false;
          for (const auto& frame : replay(last->events))
            if (near(frame, 500, 300)) return true;
          return false;
        },
        30s);
  }

  std::string dir, out, err;
  std::string systemBus;  // the driver's system bus, when the test gives it one
  pid_t pid = -1;
  int exitStatus = 0;
  std::unique_ptr<KernelStandIn> kernel;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  vu::PenPlayer pen;
};

TEST_F(DriverUnderKernel, StrokesAndATripleTapThenAnUnplugInMidStrokeAndTrackingAgain) {
  startDriver();
  ASSERT_TRUE(logShows("Starting run loop.", 1)) << fileText(err);
  kernel->plug(unit, {.bus = 3, .ports = "2.4"});
  ASSERT_TRUE(logShows("System running ......", 1)) << fileText(out);
  ASSERT_TRUE(waitForDevices(1));
  auto devices = kernel->uinputDevices();
  EXPECT_EQ(devices[0].name, platform::linux_::kPointerDeviceName);
  EXPECT_EQ(devices[0].absX.maximum, platform::linux_::kAbsoluteMax);

  // A stroke from left to right, then a triple tap for a right click.
  play("lift 10\ndrag 200 200 600 200 40\nlift 15\ntripletap 400 500\nlift 30\n");
  ASSERT_TRUE(waitForButton(0, BTN_RIGHT, 0, 1)) << fileText(out);
  auto frames = replay(eventsOf(0));
  size_t up = 0;
  ASSERT_NO_FATAL_FAILURE(expectTheStroke(frames, up));
  size_t right = up;
  while (right < frames.size() && !frames[right].right) ++right;
  ASSERT_LT(right, frames.size());
  EXPECT_TRUE(near(frames[right], 400, 500)) << frames[right].x << " " << frames[right].y;

  // Pulled out while the pen draws: the connection ends and its pointer device goes.
  const size_t before = eventsOf(0).size();
  play("drag 100 650 700 650 300\nlift 10\n");
  ASSERT_TRUE(kernel->waitForUinput(
      [&](const std::vector<UinputDeviceRecord>& d) { return d[0].events.size() > before + 20; },
      30s));
  kernel->unplug();
  ASSERT_TRUE(kernel->waitForUinput(
      [&](const std::vector<UinputDeviceRecord>& d) { return d[0].destroyed; }, 30s))
      << fileText(out);
  pen.clear();

  // Plugged in again: a new start-up, a new pointer device, and the pen is followed again.
  kernel->plug(unit, {.bus = 3, .ports = "2.4"});
  ASSERT_TRUE(logShows("System running ......", 2)) << fileText(out);
  ASSERT_TRUE(waitForDevices(2));
  play("lift 10\ntap 300 300\nlift 20\n");
  // The stroke cut off by the unplug may be released first, on the new device.
  ASSERT_TRUE(waitForButton(1, BTN_LEFT, 1, 1)) << fileText(out);
  const size_t releases = occurrencesOf(eventsOf(1), BTN_LEFT, 0);
  ASSERT_TRUE(waitForButton(1, BTN_LEFT, 0, releases + 1)) << fileText(out);
  auto again = replay(eventsOf(1));
  size_t press = 0;
  while (press < again.size() && !again[press].left) ++press;
  ASSERT_LT(press, again.size());
  EXPECT_TRUE(near(again[press], 300, 300)) << again[press].x << " " << again[press].y;

  int status = terminate();
  ASSERT_NE(status, -1) << "the driver did not quit within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(err);
  EXPECT_EQ(occurrences(fileText(out), "the hid device has removed from this computer."), 1u);
}

// Unplugs at random moments of the start-up and of tracking; after each replug the driver tracks
// again, and in the end the pen is followed. The moments come from a fixed seed, so that a failure
// can be run again.
TEST_F(DriverUnderKernel, FiftyUnplugsAtRandomMomentsEachFollowedByTrackingAgain) {
  const char* wanted = std::getenv("PENWISE_UNPLUG_RUNS");
  const int runs = wanted ? std::atoi(wanted) : 50;
  std::mt19937 random(20261216);
  startDriver();
  ASSERT_TRUE(logShows("Starting run loop.", 1)) << fileText(err);
  // The first start-up tells how long one takes here; the moments spread over it and a little
  // tracking after it.
  auto began = std::chrono::steady_clock::now();
  kernel->plug(unit);
  ASSERT_TRUE(logShows("System running ......", 1)) << fileText(out);
  auto startUp = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  std::uniform_int_distribution<int64_t> moment(0, startUp.count() * 5 / 4);
  play("drag 100 100 700 700 10000\n");  // the pen keeps moving throughout
  size_t tracking = 1;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kernel->unplug();
    kernel->plug(unit);
    ASSERT_TRUE(logShows("System running ......", ++tracking)) << tail(fileText(out));
  }
  // The pen is followed on the last connection's pointer device (a connection cut off in its
  // start-up has made one too).
  ASSERT_TRUE(penFollowedOnTheLastDevice())
      << describe(kernel->uinputDevices()) << tail(fileText(err)) << tail(fileText(out));
  int status = terminate();
  ASSERT_NE(status, -1) << "the driver did not quit within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(err);
}

// A unit of another profile, which the driver reads from its settings folder, has no calibration:
// the driver calibrates it by the pen (a 3 x 3 grid from the settings folder), stores the result
// in it and uploads its border table through the real hidraw node, and then follows the pen.
// Moments of a start-up, as output reports the unit has taken: the type probe, the first reads,
// the camera set-up, the calibration block's read, the border table's first, middle and last
// report.
constexpr uint64_t kSampledExchanges[] = {1, 2, 4, 9, 18, 24, 130, 236};

// All of them, or as many as PENWISE_SAMPLED_MOMENTS asks (spread from the first to the last),
// for the slower trees.
std::vector<uint64_t> sampledExchanges() {
  std::vector<uint64_t> all(std::begin(kSampledExchanges), std::end(kSampledExchanges));
  const char* wanted = std::getenv("PENWISE_SAMPLED_MOMENTS");
  size_t n = wanted ? static_cast<size_t>(std::atoi(wanted)) : all.size();
  if (n < 2 || n >= all.size()) return all;
  std::vector<uint64_t> some;
  for (size_t i = 0; i < n; ++i) some.push_back(all[i * (all.size() - 1) / (n - 1)]);
  return some;
}

// The system sleeps and wakes while the unit is brought up; whatever it was doing, the driver
// brings it up again after the wake, and the pen is followed.
TEST_F(DriverUnderKernel, ASleepAndWakeAtSampledMomentsOfAStartUpBringsThePenBack) {
  LogindOnAPrivateBus logind;
  std::string why = logind.start();
  if (!why.empty()) GTEST_SKIP() << why;
  systemBus = logind.address();
  startDriver();
  ASSERT_TRUE(logShows("Starting run loop.", 1)) << fileText(err);
  for (uint64_t k : sampledExchanges()) {
    SCOPED_TRACE("after output report " + std::to_string(k));
    const size_t woke = occurrences(fileText(out), "====== the system woke up.");
    const uint64_t base = kernel->writesTaken();
    kernel->plug(unit);
    ASSERT_TRUE(waitForWrites(base, k)) << tail(fileText(out));
    logind.sleepAndWake();
    ASSERT_TRUE(logShows("====== the system woke up.", woke + 1)) << fileText(err);
    // The start-up that ends after the wake is the one the pen is followed through.
    auto startedAfterWake = [&] {
      std::string text = fileText(out);
      size_t wake = text.rfind("====== the system woke up.");
      size_t running = text.rfind("System running ......");
      return running != std::string::npos && running > wake;
    };
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!startedAfterWake() && std::chrono::steady_clock::now() < deadline && !exited())
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(startedAfterWake()) << tail(fileText(out));
    ASSERT_TRUE(penFollowedOnTheLastDevice())
        << describe(kernel->uinputDevices()) << tail(fileText(out));
    kernel->unplug();
    ASSERT_TRUE(kernel->waitForUinput(
        [](const std::vector<UinputDeviceRecord>& d) { return !d.empty() && d.back().destroyed; },
        30s));
  }
  EXPECT_EQ(fileText(err).find("cannot be reached"), std::string::npos) << fileText(err);
  EXPECT_EQ(fileText(err).find("No login session found"), std::string::npos) << fileText(err);
  int status = terminate();
  ASSERT_NE(status, -1) << "the driver did not quit within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(err);
}

// Ended by SIGTERM (a log-out, the uninstaller) at any moment of a start-up, the driver quits
// cleanly within two seconds.
TEST_F(DriverUnderKernel, SigtermAtSampledMomentsOfAStartUpEndsTheDriverWithinTwoSeconds) {
  for (uint64_t k : sampledExchanges()) {
    SCOPED_TRACE("after output report " + std::to_string(k));
    startDriver();
    ASSERT_TRUE(logShows("Starting run loop.", 1)) << fileText(err);
    const uint64_t base = kernel->writesTaken();
    kernel->plug(unit);
    ASSERT_TRUE(waitForWrites(base, k)) << tail(fileText(out));
    auto asked = std::chrono::steady_clock::now();
    int status = terminate();
    auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_NE(status, -1) << "the driver did not quit within 30 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(err);
    EXPECT_LE(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms\n"
                        << tail(fileText(out));
    kernel->unplug();
  }
}

TEST_F(DriverUnderKernel, AnotherUnitsProfileAndACalibrationByThePen) {
  const wire::UnitProfile second = secondProfile();
  writeFile(dir + "/" + wire::kUnitProfileFile, wire::unitProfileText(second));
  writeFile(dir + "/refN.txt",
            "NormalRows 3\nNormalCols 3\nAdvancedRows 7\nAdvancedCols 7\nSideSpace 5\n");
  // The harness's unit speaks the other profile too.
  wire::useUnitProfile(second);
  unit = std::make_shared<vu::VirtualUnit>();
  ASSERT_EQ(unit->identity().vendorId, 0x2e8a);
  unit->setType(0x31, 0x02);
  unit->setFrameRate(100);
  pen.attachTo(*unit);

  startDriver(true);
  ASSERT_TRUE(logShows("Starting run loop.", 1)) << fileText(err);
  kernel->plug(unit);
  // Each target is touched as it is announced.
  size_t touched = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (touched < 9 && std::chrono::steady_clock::now() < deadline && !exited()) {
    auto targets = announcedTargets(fileText(out));
    if (targets.size() > touched) {
      pen.touchTarget(targets[touched].first, kScreen - targets[touched].second);
      ++touched;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(touched, 9u) << tail(fileText(out)) << fileText(err);
  ASSERT_TRUE(logShows("UpCal =1", 1)) << tail(fileText(out));
  ASSERT_TRUE(logShows("System running ......", 2)) << tail(fileText(out));
  EXPECT_NE(fileText(err).find("Unit profile unit-profile.json in use: vendor 2e8a, product 10c4"),
            std::string::npos)
      << fileText(err);
  EXPECT_FALSE(unit->storage().read(vu::StoredBlock::Calibration).empty());
  // The border table went up scrambled with this profile's addends.
  auto border = unit->borderTable();
  ASSERT_TRUE(border.has_value());
  EXPECT_TRUE(borderChecksHold(*border));

  // Only the stroke's own events: the calibration has had its share of the device's.
  const size_t before = eventsOf(0).size();
  const size_t releases = occurrencesOf(eventsOf(0), BTN_LEFT, 0);
  play("lift 10\ndrag 200 200 600 200 40\nlift 15\n");
  ASSERT_TRUE(waitForButton(0, BTN_LEFT, 0, releases + 1)) << tail(fileText(out));
  auto events = eventsOf(0);
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
  size_t up = 0;
  EXPECT_NO_FATAL_FAILURE(expectTheStroke(replay(events), up));

  int status = terminate();
  ASSERT_NE(status, -1) << "the driver did not quit within 30 s of SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << fileText(err);
}

}  // namespace
}  // namespace penwise::test
