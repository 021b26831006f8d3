// Tests of the uinput pointer device: its description, the events it is sent, and a failed open.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/uinput_events.h"

namespace penwise::platform::linux_ {
namespace {

// The desktop pixel libinput gives an absolute value: (value - min) * extent / (max - min + 1).
int landsOn(int32_t value, double extent) {
  // The divisor is 32767 - 0 + 1 for the device's axis range. For example, 8 * 1920 / 32768 is
  // 0.47, which lands on pixel 0.
  return static_cast<int>(std::floor(value * extent / 32768.0));
}

TEST(AbsoluteAxisValue, EveryPixelComesBackThroughTheCompositor) {
  // Even the widest extent leaves about 2.8 axis values per pixel (32768 / 11520), so each pixel
  // can have a value of its own.
  for (double extent : {640.0, 800.0, 1080.0, 1366.0, 1920.0, 2560.0, 3840.0, 7680.0, 11520.0}) {
    SCOPED_TRACE(extent);
    for (int pixel = 0; pixel < static_cast<int>(extent); ++pixel) {
      auto value = absoluteAxisValue(pixel, 0, extent);
      ASSERT_TRUE(value.has_value()) << pixel;
      ASSERT_GE(*value, 0);
      ASSERT_LE(*value, 32767);
      // An error of one pixel at any position fails here, which a few sample points could miss.
      ASSERT_EQ(landsOn(*value, extent), pixel);
    }
  }
}

TEST(AbsoluteAxisValue, OffsetsAndEdges) {
  // Positions are relative to a screen that starts at offset within a desktop of size extent.
  // Clamping happens at the desktop's edges and not at the screen's: -1 on a screen at 1920 lands
  // on 1919, on its neighbour. The last pixel of a 1920 desktop gives 1919.5 * 32768 / 1920 =
  // 32759.5, cut to 32759.
  const struct {
    const char* what;
    double pixel, offset, extent;
    std::optional<int32_t> value;  // exact, for clamps and refusals
    int desktopPixel;              // where the value lands otherwise
  } cases[] = {
      {"first pixel", 0, 0, 1920, 8, 0},  // 0.5 * 32768 / 1920 = 8.53
      {"last pixel", 1919, 0, 1920, 32759, 1919},
      {"left of the desktop", -1, 0, 1920, 0, 0},
      {"far left", -1e9, 0, 1920, 0, 0},
      {"right of the desktop", 1920, 0, 1920, 32767, 1919},
      {"far right", 1e12, 0, 1920, 32767, 1919},
      {"right screen's first pixel", 0, 1920, 3840, std::nullopt, 1920},
      {"right screen's last pixel", 1919, 1920, 3840, std::nullopt, 3839},
      {"margin onto the left screen", -1, 1920, 3840, std::nullopt, 1919},
      {"left screen of two", 1279, 0, 3200, std::nullopt, 1279},
      {"lower screen's top row", 0, 1080, 2160, std::nullopt, 1080},
      {"lower screen's margin", -3, 1080, 2160, std::nullopt, 1077},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto value = absoluteAxisValue(c.pixel, c.offset, c.extent);
    ASSERT_TRUE(value.has_value());
    // Rows without an exact value are judged by the pixel they land on; clamped rows are checked
    // both ways.
    if (c.value) {
      EXPECT_EQ(*value, *c.value);
    }
    EXPECT_EQ(landsOn(*value, c.extent), c.desktopPixel);
  }
}

TEST(AbsoluteAxisValue, NothingWithoutAUsableLayout) {
  const double inf = INFINITY;
  const struct {
    // Infinity is refused, whereas a huge finite pixel such as 1e12 is clamped to the edge. An
    // extent has to be finite and greater than zero.
    double pixel, offset, extent;
  } cases[] = {{10, 0, 0},   {10, 0, -1920}, {NAN, 0, 1920}, {10, NAN, 1920},
               {10, 0, NAN}, {inf, 0, 1920}, {10, 0, inf}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixel << " " << c.offset << " " << c.extent);
    EXPECT_FALSE(absoluteAxisValue(c.pixel, c.offset, c.extent).has_value());
  }
}

TEST(PointerMoveEvents, BothAxesThenAReport) {
  // The main screen right of a 1920 x 1080 one, both 1080 high.
  DesktopLayout twoScreens{1920, 0, 3840, 1080};
  // 1920.5 * 32768 / 3840 = 16388.3 and 0.5 * 32768 / 1080 = 15.2.
  EXPECT_EQ(pointerMoveEvents(twoScreens, 0, 0),
            (std::vector<PointerInputEvent>{
                {EV_ABS, ABS_X, 16388}, {EV_ABS, ABS_Y, 15}, {EV_SYN, SYN_REPORT, 0}}));
  // One axis without a usable extent drops the whole move, so the pointer does not shift along the
  // other axis alone and no empty report is sent.
  EXPECT_TRUE(pointerMoveEvents(DesktopLayout{0, 0, 0, 1080}, 1, 1).empty());
  EXPECT_TRUE(pointerMoveEvents(DesktopLayout{0, 0, 1920, 0}, 1, 1).empty());
}

TEST(PointerButtonEvents, TypesToButtons) {
  const struct {
    int32_t type;
    uint16_t button;
    int32_t value;
  } cases[] = {{1, BTN_LEFT, 1}, {2, BTN_LEFT, 0}, {3, BTN_RIGHT, 1}, {4, BTN_RIGHT, 0}};
  // Odd types press and even types release. The closing report matters because the kernel hands
  // events on in groups that SYN_REPORT ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(
        pointerButtonEvents(c.type),
        (std::vector<PointerInputEvent>{{EV_KEY, c.button, c.value}, {EV_SYN, SYN_REPORT, 0}}));
  }
  // An unknown type gives an empty list, without even a report.
  for (int32_t type : {0, 5, -1, 0x7FFFFFFF}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(pointerButtonEvents(type).empty());
  }
}

// The position comes before the button within one report, so the press belongs to the new place
// and not to where the pointer was.
TEST(PointerButtonEventsAt, TheButtonGoesWhereTheEventSaysInOneReport) {
  DesktopLayout screen{0, 0, 800, 800};
  // 400.5 * 32768 / 800 = 16404.48 and 500.5 * 32768 / 800 = 20500.48.
  EXPECT_EQ(pointerButtonEventsAt(screen, 3, 400, 500),
            (std::vector<PointerInputEvent>{{EV_ABS, ABS_X, 16404},
                                            {EV_ABS, ABS_Y, 20500},
                                            {EV_KEY, BTN_RIGHT, 1},
                                            {EV_SYN, SYN_REPORT, 0}}));
  // A layout that cannot place it leaves the pointer where it is; an unknown type sends nothing.
  EXPECT_EQ(pointerButtonEventsAt(DesktopLayout{0, 0, 0, 0}, 2, 400, 500),
            (std::vector<PointerInputEvent>{{EV_KEY, BTN_LEFT, 0}, {EV_SYN, SYN_REPORT, 0}}));
  EXPECT_TRUE(pointerButtonEventsAt(screen, 7, 400, 500).empty());
}

TEST(PointerDeviceDescription, AnAbsoluteMouse) {
  DeviceDescription description = pointerDeviceDescription();
  ASSERT_TRUE(description);
  // A borrowed pointer: description still owns the device and has to outlive it.
  libevdev* d = description.get();
  EXPECT_STREQ(libevdev_get_name(d), "Penwise Pen");
  for (unsigned axis : {ABS_X, ABS_Y}) {
    SCOPED_TRACE(axis);
    ASSERT_TRUE(libevdev_has_event_code(d, EV_ABS, axis));
    // These limits must agree with the 0 to 32767 range that absoluteAxisValue produces; a
    // different range would shift every position.
    EXPECT_EQ(libevdev_get_abs_minimum(d, axis), 0);
    EXPECT_EQ(libevdev_get_abs_maximum(d, axis), 32767);
  }
  EXPECT_TRUE(libevdev_has_event_code(d, EV_KEY, BTN_LEFT));
  EXPECT_TRUE(libevdev_has_event_code(d, EV_KEY, BTN_RIGHT));
  EXPECT_TRUE(libevdev_has_event_code(d, EV_SYN, SYN_REPORT));
  // Anything more would change how the desktop classifies the device.
  EXPECT_FALSE(libevdev_has_event_code(d, EV_KEY, BTN_TOUCH));
  EXPECT_FALSE(libevdev_has_event_code(d, EV_KEY, BTN_TOOL_PEN));
  // Relative axes would make it look like an ordinary mouse as well as an absolute one.
  EXPECT_FALSE(libevdev_has_event_type(d, EV_REL));
  EXPECT_FALSE(libevdev_has_property(d, INPUT_PROP_DIRECT));
  EXPECT_FALSE(libevdev_has_property(d, INPUT_PROP_POINTER));
}

TEST(PointerDeviceFailureText, SaysWhyAndWhatHelps) {
  const struct {
    int error;
    // True for the two errors that mean missing permission, the cases in which the hint about
    // /dev/uinput is of use.
    bool needsAccess;
  } cases[] = {{ENOENT, false}, {ENODEV, false}, {EACCES, true}, {EPERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::string text = pointerDeviceFailureText(c.error);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(text.rfind("Cannot create the pointer device \"Penwise Pen\": ", 0), 0u) << text;
    EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
    EXPECT_EQ(text.find("access to /dev/uinput") != std::string::npos, c.needsAccess) << text;
    // The log test below reads the message back as a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

// Points standard error at a file while it lives.
class StderrToFile {
 public:
  // Keeps a duplicate of the old standard error before replacing it. The file is emptied on
  // opening, so text from an earlier run cannot be counted.
  explicit StderrToFile(const std::string& path) {
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Puts the old standard error back, then closes the duplicate, which is no longer needed.
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  // The duplicate of the original descriptor, owned by this object until it is destroyed.
  int saved_;
};

// The only test here that opens a device, so that the once-per-process message is its own.
TEST(UinputEventService, FailedOpensAreLoggedOnce) {
  int probe = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
  // Read straight after the open, before another call can change errno. It means something just
  // when the probe has failed.
  int reason = errno;
  if (probe >= 0) {
    ::close(probe);
    // Without a failing open there is no message to look for.
    GTEST_SKIP() << "/dev/uinput can be opened here";
  }
  FixedScreen screen({1920, 1080});
  std::string path = testing::TempDir() + "uinput_events_stderr.txt";
  {
    // Lives until the end of the block, so standard error is restored before the file is read and
    // before results are reported.
    StderrToFile redirect(path);
    UinputEventService first(&screen);
    // A second object shows that the message is limited per process and not per service.
    UinputEventService second(&screen);
    // 0 stands for no device. Opening again fails in the same way but must not log again.
    EXPECT_EQ(first.open(), 0u);
    EXPECT_EQ(first.open(), 0u);
    EXPECT_EQ(second.open(), 0u);
    // Steps taken without a device go nowhere.
    first.setMouseLocation(0, 10, 10);
    first.postEvent(0, kLeftButtonDown, packLocation(10, 10));
    first.moveCursorToPoint(1, 10.5f, 10.5f);
    // Closing the 0 that a failed open returned has to be accepted as well.
    first.close(0);
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three failed opens and four calls without a device must leave one line in total.
  ASSERT_EQ(lines.size(), 1u);
  std::string expected = pointerDeviceFailureText(reason);
  // Compares just the end of the line, so the logger may put its own text in front. The min keeps
  // the start from wrapping below zero when the line is shorter than the expected text; the
  // comparison then simply fails.
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), expected.size())),
            expected);
}

}  // namespace
}  // namespace penwise::platform::linux_
