// Tests of the XTest back end against a private Xvfb server, watched by a second X client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xlib.h>

#include "platform/linux/xtest_events.h"

extern char** environ;

namespace penwise::platform::linux_ {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each single wait, not a whole test. Waits end as soon as their event arrives, so only a
// failing check spends the full time.
constexpr auto kPatience = std::chrono::seconds(5);

// Splits PATH at the colons and tries each directory in turn. Empty entries are skipped, so
// "/usr/bin::/bin" gives two lookups and the current directory is not searched on their account.
bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Stops at 0 because poll takes a negative timeout as no timeout at all. With 0 it still checks
// once, so data that has already arrived is not missed after the deadline.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// An Xvfb server of this test's own; display() is empty when it did not come up.
class XvfbServer {
 public:
  // Starts the server and blocks until it has reported its display number or failed to. An early
  // return leaves pid_ at -1 and display_ empty, which the destructor and the tests both read as
  // no server.
  explicit XvfbServer(std::vector<std::string> extra = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // With -displayfd the server picks a free display itself and writes its number to the given
    // descriptor, so parallel runs do not clash. The child must inherit that write end, which is
    // why only the read end is marked close-on-exec.
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1280x800x24",
                                     "-nolisten", "tcp"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change from here until the
    // spawn is done.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number and may leave the pid unspecified on failure, so it is
    // set back to -1 for the checks that follow.
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's copy of the write end has to be closed by now. Otherwise a server that exits
    // early would not bring the pipe to its end, and the read would sit out the whole deadline.
    if (pid_ > 0) display_ = readDisplayNumber(fds[0]);
    ::close(fds[0]);
  }
  ~XvfbServer() {
    // The guard matters: kill with -1 would signal every process this user may signal, and with 0
    // the test's own process group. After the signal, waitpid reaps the child so that no zombie
    // stays behind.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process twice.
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  // The server writes its display number and a newline once it accepts connections.
  static std::string readDisplayNumber(int fd) {
    // One deadline covers the whole number, not each digit. "99" and a newline become ":99"; end
    // of file, a read error or a lone newline give an empty string.
    auto deadline = Clock::now() + kPatience;
    std::string number;
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, remainingMs(deadline)) > 0) {
      char c;
      if (::read(fd, &c, 1) != 1) return {};
      if (c == '\n') return number.empty() ? std::string() : ":" + number;
      number.push_back(c);
    }
    return {};
  }

  pid_t pid_ = -1;
  std::string display_;
};

struct Click {
  int type;  // ButtonPress or ButtonRelease
  unsigned button;
  // Root window coordinates, so they include the offset of the main screen.
  int x, y;
  friend bool operator==(const Click&, const Click&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Click& c) {
    return out << (c.type == ButtonPress ? "press " : "release ") << c.button << " at " << c.x
               << "," << c.y;
  }
};

// A second client with a window over the whole screen, which sees the buttons as an
// application would.
class Observer {
 public:
  explicit Observer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    XSetWindowAttributes attributes{};
    // StructureNotifyMask brings the MapNotify that the constructor waits for; without it the wait
    // would time out and ready() would be false.
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 800, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
    XMapWindow(display_, window_);
    XFlush(display_);
    // Clicks sent before the window is mapped would not reach it, so the observer counts as ready
    // only once the server has confirmed the mapping.
    mapped_ = next([](const XEvent& e) { return e.type == MapNotify; }).has_value();
  }
  ~Observer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  bool ready() const { return mapped_; }

  // The next button events, as many as `count`, or fewer when the deadline passes.
  std::vector<Click> clicks(size_t count) {
    std::vector<Click> seen;
    // Each event gets a fresh deadline from next(). A count of 0 returns at once without reading
    // anything, so a stray event stays queued for the following call.
    while (seen.size() < count) {
      auto event =
          next([](const XEvent& e) { return e.type == ButtonPress || e.type == ButtonRelease; });
      if (!event) break;
      seen.push_back(
          {event->type, event->xbutton.button, event->xbutton.x_root, event->xbutton.y_root});
    }
    return seen;
  }

  // Where the pointer is once it has reached `want`, or where it was at the deadline.
  std::pair<int, int> pointerReaching(std::pair<int, int> want) {
    auto deadline = Clock::now() + kPatience;
    std::pair<int, int> at;
    // The window does not ask for motion events, so the position is queried again and again. The
    // body runs before the deadline is looked at, so the result is a real reading rather than the
    // initial (0, 0).
    do {
      Window root, child;
      int winX, winY;
      unsigned mask;
      XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &at.first, &at.second,
                    &winX, &winY, &mask);
      if (at == want) break;
      pollfd idle{ConnectionNumber(display_), 0, 0};
      ::poll(&idle, 1, 1);  // lets the server work through the other client's requests
    } while (Clock::now() < deadline);
    return at;
  }

 private:
  // Returns the first event that satisfies `wanted` and throws away those before it, so a wait for
  // one type loses earlier events of another. Gives nullopt on a timeout or a poll error.
  std::optional<XEvent> next(const std::function<bool(const XEvent&)>& wanted) {
    auto deadline = Clock::now() + kPatience;
    for (;;) {
      // Xlib may already have moved events from the socket into its own queue, where poll cannot
      // see them. The queue is therefore emptied before each poll; the count check also keeps
      // XNextEvent from blocking.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (wanted(event)) return event;
      }
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      if (::poll(&readable, 1, remainingMs(deadline)) <= 0) return std::nullopt;
    }
  }

  Display* display_;
  Window window_ = 0;
  bool mapped_ = false;
};

TEST(XTestEventService, MovesAndClicksOnTheMainScreen) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Observer observer(server.display());
  ASSERT_TRUE(observer.ready());
  // The main screen lies at (300, 100) in the root window.
  FixedScreen screen({640, 400}, {300, 100, 1280, 800});
  auto service = XTestEventService::open(server.display().c_str(), &screen);
  ASSERT_NE(service, nullptr);

  using P = std::pair<int, int>;
  constexpr int kPress = ButtonPress, kRelease = ButtonRelease;
  // The steps share one server and one service, so button state and pointer position carry over
  // and the order matters. Coordinates are truncated before the offset is added: -3.5 becomes -3
  // and gives 297, -0.7 becomes 0 and gives 100, where rounding down would give 296 and 99. The
  // right button appears as X button 3. A right button pressed in one step stays down through the
  // step that states one button only, and is released in the last.
  const struct {
    const char* what;
    std::function<void(WindowEventService&)> step;
    std::vector<Click> clicks;
    std::optional<P> pointer;
  } steps[] = {
      {"cursor, truncated", [](auto& s) { s.moveCursorToPoint(10.9f, 20.2f); }, {}, P{310, 120}},
      {"cursor, negative truncated toward zero",
       [](auto& s) { s.moveCursorToPoint(-3.5f, -0.7f); },
       {},
       P{297, 100}},
      {"press with a move",
       [](auto& s) { s.postMouseEvent(100.6f, 50.3f, true, 1, true, false); },
       {{kPress, 1, 400, 150}},
       P{400, 150}},
      {"drag: a move with the button still down",
       [](auto& s) { s.postMouseEvent(120, 60, true, 1, true, false); },
       {},
       P{420, 160}},
      {"release without a move acts at the pointer",
       [](auto& s) { s.postMouseEvent(500, 300, false, 1, false, false); },
       {{kRelease, 1, 420, 160}},
       P{420, 160}},
      {"right press with a move",
       [](auto& s) { s.postMouseEvent(200, 100, true, 2, false, true); },
       {{kPress, 3, 500, 200}},
       std::nullopt},
      {"right release",
       [](auto& s) { s.postMouseEvent(200, 100, false, 2, false, false); },
       {{kRelease, 3, 500, 200}},
       std::nullopt},
      {"buttons already up: only the move",
       [](auto& s) { s.postMouseEvent(0, 0, true, 1, false, false); },
       {},
       P{300, 100}},
      {"left press at the pointer",
       [](auto& s) { s.postMouseEvent(5, 5, false, 2, true, false); },
       {{kPress, 1, 300, 100}},
       std::nullopt},
      {"from left to right: the release comes first",
       [](auto& s) { s.postMouseEvent(5, 5, false, 2, false, true); },
       {{kRelease, 1, 300, 100}, {kPress, 3, 300, 100}},
       std::nullopt},
      {"one button stated: the right one is left alone",
       [](auto& s) { s.postMouseEvent(5, 5, true, 1, false, false); },
       {},
       P{305, 105}},
      {"right release after all",
       [](auto& s) { s.postMouseEvent(9, 9, false, 2, false, false); },
       {{kRelease, 3, 305, 105}},
       std::nullopt},
  };
  // A step that should give no button event is held to that by the next step's events, which
  // must come first; the last step has one.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.step(*service);
    EXPECT_EQ(observer.clicks(s.clicks.size()), s.clicks);
    // Steps without a pointer entry leave the position unchecked here; their click coordinates
    // already show it.
    if (s.pointer) {
      EXPECT_EQ(observer.pointerReaching(*s.pointer), *s.pointer);
    }
  }
}

TEST(XTestEventService, RootCoordinatesStayWithinTheirRange) {
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Observer observer(server.display());
  ASSERT_TRUE(observer.ready());
  FixedScreen screen({1280, 800});
  auto service = XTestEventService::open(server.display().c_str(), &screen);
  ASSERT_NE(service, nullptr);
  // As 16-bit values 66036 and 65936 would wrap to 500 and 400, and -65036 to 500; the server
  // keeps clamped ones on the screen.
  service->moveCursorToPoint(66036, 65936);
  // The last pixel of a 1280x800 screen is (1279, 799), so this is the far corner.
  EXPECT_EQ(observer.pointerReaching({1279, 799}), std::make_pair(1279, 799));
  // Only X is out of range here; Y must pass through unchanged at 400.
  service->moveCursorToPoint(-65036, 400);
  EXPECT_EQ(observer.pointerReaching({0, 400}), std::make_pair(0, 400));
}

TEST(XTestEventService, NoServiceWithoutDisplayOrExtension) {
  FixedScreen screen({1280, 800});
  // Needs no server, so it comes before the skip and also runs where Xvfb is not installed.
  EXPECT_EQ(XTestEventService::open(":9999", &screen), nullptr);
  if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // This server runs without the XTEST extension. Checking that it came up first ties the null
  // result to the extension and not to a display that cannot be reached.
  XvfbServer server({"-extension", "XTEST"});
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  EXPECT_EQ(XTestEventService::open(server.display().c_str(), &screen), nullptr);
}

}  // namespace
}  // namespace penwise::platform::linux_
