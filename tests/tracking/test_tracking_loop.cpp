// The frame loop: markers, data-frame decoding, the first and second spot, the window test and
// calibration mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "../device/device_fixture.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/wire.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;

// The unit's scrambling, written out here rather than taken from the shared header's users.
constexpr uint16_t kMaskU = 0x5A3C, kMaskV = 0x3C5A;

// The second spot has no words of its own: the unit sends sums, and the reader gets the spot back
// by subtracting the first.
struct Words {
  uint32_t a, b, c, d;  // unscrambled: U1×32, V1×16, (U1+U2)×32, (V1+V2)×16, modulo 2^16
  uint8_t s1, sum;
};

std::array<uint8_t, 10> dataFrame(const Words& w) {
  // The value is cut to 16 bits, scrambled and stored high byte first. For U1 = 600 the word is
  // 19200, 0x4B00; with mask 0x5A3C it becomes 0x113C, stored as 0x11 and 0x3C.
  auto put = [](uint8_t* at, uint32_t value, uint16_t mask) {
    uint16_t scrambled = static_cast<uint16_t>(value) ^ mask;
    at[0] = static_cast<uint8_t>(scrambled >> 8);
    at[1] = static_cast<uint8_t>(scrambled);
  };
  std::array<uint8_t, 10> f{};
  put(&f[0], w.a, kMaskU);
  put(&f[2], w.b, kMaskV);
  put(&f[4], w.c, kMaskU);
  put(&f[6], w.d, kMaskV);
  f[8] = w.s1;
  f[9] = w.sum;
  return f;
}

// Words for a first spot at camera (u1, v1) and a second at (u2, v2), as the unit sends them.
Words spots(double u1, double v1, double u2 = 0, double v2 = 0, uint8_t s1 = 0x20, uint8_t s2 = 0) {
  // The casts drop what is finer than 1/32 in U and 1/16 in V. 300.5 × 32 = 9616 and 200.25 × 16 =
  // 3204 are whole numbers, so those readings come back exactly.
  auto a = static_cast<uint32_t>(u1 * 32), b = static_cast<uint32_t>(v1 * 16);
  return {a,
          b,
          a + static_cast<uint32_t>(u2 * 32),
          b + static_cast<uint32_t>(v2 * 16),
          s1,
          static_cast<uint8_t>(s1 + s2)};
}

// Most tests here go from a screen point to a camera reading with seen(), pack it with spots() and
// dataFrame(), and check where the driver's tables put it. The tables are shared by the suite; the
// flags, pointer state and SPOT are reset for each test.
class TrackingLoopTest : public DeviceTest {
 protected:
  // Tables from an ideal camera's 5 × 5 calibration, built once: they only need to put a reading
  // near where the camera saw it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tools::loadCameraTables("ideal", kScreenW, kScreenH));
  }
  static const vu::CameraModel& camera() {
    // The model is built on first use and kept, with the same preset and screen size as the
    // tables, so that both describe the same camera.
    static auto model = vu::CameraModel::preset("ideal", kScreenW, kScreenH);
    return *model;
  }

  void SetUp() override {
    DeviceTest::SetUp();
    gCalibration.InCalibB = 0;
    gCalibration.CalibBStart = 0;
    gSettings.doubleK = 0;
    gSettings.RSimu = 0;
    resetPointerMachinesForTest();
    resetFrameDispatchForTest();
    SPOT = SpotRecord{};
  }
  // Calibration mode is a global flag, and one test here switches it on, so it is cleared again
  // for whatever runs next.
  void TearDown() override {
    gCalibration.InCalibB = 0;
    DeviceTest::TearDown();
  }

  static vu::CameraPoint seen(double x, double y) { return camera().toCamera(x, y); }

  platform::DiagCapture log;
};

// What the unit scrambles, the driver unscrambles to the same readings, under any profile's
// masks; a second spot "before" the first wraps to a reading no range test passes.
TEST(FrameWords, TheUnitsWordsComeBackAsItsReadings) {
  // A second pair of masks shows that decoding follows the masks it is given and not the default
  // pair.
  wire::UnitProfile other;
  other.maskU = 0xFFFF;
  other.maskV = 0x0001;
  struct Case {
    const char* name;
    vu::DataFrameWords words;
  };
  const Case cases[] = {
      {"nothing", {0, 0, 0, 0, 0, 0}},
      {"one spot", {600 * 32, 500 * 16, 600 * 32, 500 * 16, 40, 40}},
      {"two spots", {100 * 32, 50 * 16, 900 * 32, 750 * 16, 7, 200}},
      {"every bit", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF}},
      {"the second below the first", {500 * 32, 400 * 16, 10 * 32, 10 * 16, 1, 2}},
  };
  for (const wire::UnitProfile& profile : {wire::UnitProfile{}, other}) {
    wire::useUnitProfile(profile);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> frame = vu::rawDataFrame(c.words);
      ASSERT_EQ(frame.size(), 11u);
      // Byte 0 of the raw frame is the marker; the ten bytes after it are the words and the two
      // counts.
      FrameReadings r = decodeFrameWords(std::span<const uint8_t, 10>(frame.data() + 1, 10),
                                         profile.maskU, profile.maskV);
      // Equality is exact because dividing by 32 or 16 loses nothing in a double.
      EXPECT_EQ(r.u1, c.words.u1 / 32.0);
      EXPECT_EQ(r.v1, c.words.v1 / 16.0);
      // The difference is taken modulo 2^32, as the driver does. In the last case 320 − 16000
      // gives 4294951616, and divided by 32 that is 134217238, far above any reading in range.
      EXPECT_EQ(r.u2, static_cast<uint32_t>(c.words.uSum - c.words.u1) / 32.0);
      EXPECT_EQ(r.v2, static_cast<uint32_t>(c.words.vSum - c.words.v1) / 16.0);
      EXPECT_EQ(r.s1, c.words.first);
      EXPECT_EQ(r.sum, c.words.both);
      if (c.words.uSum < c.words.u1) {
        EXPECT_GT(r.u2, 1e8);
      }
    }
  }
  // The profile is global, so the default one is put back for the tests that follow.
  wire::useUnitProfile(wire::UnitProfile{});
}

TEST_F(TrackingLoopTest, TrackingModeTakesTheFirstSpotOrElseTheSecond) {
  auto inside = seen(600, 500), other = seen(1300, 700);
  struct Case {
    const char* name;
    Words words;
    int on;
    int status;
    double x, y;  // where the spot should land, when taken
    const char* logged;
  };
  char huge[96];
  // The last case has U1 as 16000 and the sum as 15968. The difference of −32 wraps to 4294967296
  // − 32, so the logged U2 is 134217727.
  std::snprintf(huge, sizeof huge, "->UVerr1: %f,%f ", (4294967296.0 - 32) / 32, 0.0);
  // Two kinds of refusal are kept apart. U1 = 1 or 1000 is out of range and logged; U1 = 5 is in
  // range but maps outside the window, which leaves no log line. In both cases a second spot may
  // still be taken.
  const Case cases[] = {
      {"first spot in the window", spots(inside.u, inside.v), 1, 0x20, 600, 500, ""},
      {"U1 = 1 is refused and logged", spots(1, inside.v), 0, 0, 0, 0, "->UVerr0: 1.000000,"},
      {"U1 = 1000 is refused and logged", spots(1000, inside.v), 0, 0, 0, 0,
       "->UVerr0: 1000.000000,"},
      {"V1 = 0 is a candidate, refused by the window alone", spots(inside.u, 0), 0, 0, 0, 0, ""},
      {"neither spot: no log", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, ""},
      {"no first spot, a second one: status 100", spots(0, 0, other.u, other.v, 0, 7), 1, 100, 1300,
       700, ""},
      {"a first spot outside the window gives way to the second",
       spots(5, inside.v, other.u, other.v, 0x20, 7), 1, 100, 1300, 700, ""},
      {"a first spot out of range is logged, and the second taken",
       spots(1000, inside.v, other.u, other.v, 0x20, 7), 1, 100, 1300, 700,
       "->UVerr0: 1000.000000,"},
      {"a second spot below the first wraps to a huge U2",
       {16000, 0, 15968, 0, 0, 7},
       0,
       0,
       0,
       0,
       huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // No case expects -1, so a decoder that failed to set the status would be noticed.
    SPOT.status = -1;
    auto frame = dataFrame(c.words);
    EXPECT_EQ(decodeDataFrame(frame.data()), c.on);
    EXPECT_EQ(SPOT.status, c.status);
    if (c.on) {
      // The two-pixel margin leaves room for the cut-off fractions and for positions interpolated
      // from a 5 × 5 calibration.
      EXPECT_NEAR(SPOT.x, c.x, 2.0);
      EXPECT_NEAR(SPOT.y, c.y, 2.0);
    }
    // A text given here must open the log, so nothing may be logged before it; an empty one means
    // that nothing may be logged at all.
    if (*c.logged)
      EXPECT_EQ(log.text().rfind(c.logged, 0), 0u) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
}

TEST_F(TrackingLoopTest, CalibrationModeTakesTheRawFirstSpotOnly) {
  gCalibration.InCalibB = 1;
  struct Case {
    const char* name;
    Words words;
    int on;
    int status;
  };
  // Refusal stops the position but not the status: byte 8 is stored in each case, including 0x31
  // for the refused ones. The edges themselves, U1 = 10, V1 = 10 and V1 = 800, are already out.
  const Case cases[] = {
      {"a raw reading", spots(300.5, 200.25, 0, 0, 0x31), 1, 0x31},
      {"U1 = 10 is refused", spots(10, 200, 0, 0, 0x31), 0, 0x31},
      {"V1 = 800 is refused", {9600, 12800, 9600, 12800, 0x31, 0x31}, 0, 0x31},
      {"V1 = 10 is refused", spots(300.5, 10, 0, 0, 0x31), 0, 0x31},
      {"byte 8 of 0 still takes the reading, and a second spot changes nothing",
       spots(300.5, 200.25, 600, 100, 0, 7), 1, 0},
      {"no first spot in range: the second never counts", spots(0, 0, 300, 200, 0, 7), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SPOT = {-1, -1, -1};
    auto frame = dataFrame(c.words);
    EXPECT_EQ(decodeDataFrame(frame.data()), c.on);
    EXPECT_EQ(SPOT.status, c.status);
    if (c.on) {
      // The raw camera reading is stored without going through the tables, so it can be compared
      // exactly.
      EXPECT_EQ(SPOT.x, 300.5);
      EXPECT_EQ(SPOT.y, 200.25);
    } else {
      EXPECT_EQ(SPOT.x, -1);  // left as it was
    }
  }
  // The log is not cleared between cases, so this covers all of them: unlike tracking mode,
  // calibration mode refuses a reading silently.
  EXPECT_EQ(log.text(), "");
}

TEST_F(TrackingLoopTest, MarkersCountFramesAndOtherBytesAreSkipped) {
  openInterfaceDirectly();
  frameCnt = 0;
  SPOT.status = 42;
  // 0xFF is a complete frame by itself, while 0xFE announces ten data bytes.
  deliver({0x01, 0x02, 0xFF});  // two stray bytes, then a frame without a spot
  EXPECT_EQ(processFrame(), 0);
  EXPECT_EQ(frameCnt.load(), 1);
  EXPECT_EQ(SPOT.status, 42);  // unchanged by a frame without a spot
  // Nothing is left in the buffer, so the stray bytes were consumed along with the marker.
  EXPECT_EQ(gReportChannel.IBuff_n.load(), 0);

  auto inside = seen(800, 300);
  auto frame = dataFrame(spots(inside.u, inside.v));
  // The data is split over two reports, with four of its bytes in the first, so the frame has to
  // be joined across the report boundary.
  deliver({0x7F, 0xFE, frame[0], frame[1], frame[2], frame[3]});
  deliver({frame[4], frame[5], frame[6], frame[7], frame[8], frame[9]});
  EXPECT_EQ(processFrame(), 1);
  EXPECT_EQ(frameCnt.load(), 2);
  EXPECT_EQ(SPOT.status, 0x20);
}

// A frame whose only reading lands beside the screen ends a stroke where the pointer was: the
// release is never sent to the refused point.
TEST_F(TrackingLoopTest, AStrokeEndedByAReadingOutsideTheWindowIsReleasedWhereThePointerWas) {
  openInterfaceDirectly();
  platform::RecordingEvents recorder;
  gServices.eventService = &recorder;
  gConnection.connect = 1;
  // Each call delivers one whole frame, marker included, in two reports and processes it, so the
  // three good frames below form one stroke.
  auto frameOf = [](const Words& words) {
    auto frame = dataFrame(words);
    deliver({0xFE, frame[0], frame[1], frame[2], frame[3], frame[4]});
    deliver({frame[5], frame[6], frame[7], frame[8], frame[9]});
    return processFrame();
  };
  auto pressed = seen(600, 500), moved = seen(700, 520);
  EXPECT_EQ(frameOf(spots(pressed.u, pressed.v)), 1);
  EXPECT_EQ(frameOf(spots(pressed.u, pressed.v)), 1);
  EXPECT_EQ(frameOf(spots(moved.u, moved.v)), 1);
  ASSERT_FALSE(recorder.lines().empty());
  // The position is taken from the recorded move and not computed here, so the test does not
  // depend on how the pointer code arrived at it.
  std::string pointer = recorder.lines().back();
  ASSERT_EQ(pointer.rfind("move ", 0), 0u) << pointer;

  // U1 = 5 passes the range test but maps outside the window, so the frame counts as one without a
  // spot.
  EXPECT_EQ(frameOf(spots(5, pressed.v)), 0);
  // Dropping the five characters of "move " leaves the coordinates, which the release must repeat.
  EXPECT_EQ(recorder.lines().back(), "click left up " + pointer.substr(5));
}

}  // namespace
}  // namespace penwise::test
