// The calibration check: the presses it learns of on their way to the pointer back end, its
// verdict, and a pen tapping its targets on a unit that holds a calibration, measured against
// penwise-calib's figures and against a known shift.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "../device/engine_run_fixture.h"
#include "engine/calibration/calibration_check.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/pointer/event_output.h"
#include "engine/tracking/engine_reset.h"
#include "platform/press_watch.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"
#include "tools/pointing_error.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

// The engine's event steps, as the pointer machines use them: a stroke, a right click, a bare
// click, a cursor placement and a second stroke.
void postSteps() {
  pressAt(10.6, 20.2);
  moveTo(30, 40);
  moveTo(31, 41);
  releaseAt(31, 41);
  rightClickAt(50, 60, true);
  bareClickAt(70, 80);
  moveCursorToPoint(5, 5);
  pressAt(90, 100);
  moveTo(95, 105);
  releaseAt(95, 105);
}

TEST(PressWatch, TellsEveryLeftPressOnEitherPathAndHandsEveryCallOnUnchanged) {
  struct Case {
    const char* name;
    bool windowPath;
  };
  const Case cases[] = {{"the pointer-event service", false},
                        {"the window system's injection", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetEngineForTest();
    macosx10_3 = c.windowPath;
    gConnection.connect = 1;
    platform::RecordingEvents alone;
    gServices.eventService = &alone;
    gServices.windowEvents = &alone;
    postSteps();

    platform::RecordingEvents behind;
    platform::PressWatch watch(&behind, &behind);
    gServices.eventService = watch.eventService();
    gServices.windowEvents = watch.windowEvents();
    std::vector<std::pair<double, double>> told;
    watch.listen([&](double x, double y) { told.emplace_back(x, y); });
    postSteps();
    EXPECT_EQ(behind.lines(), alone.lines());
    // The pointer-event service carries whole pixels, the injection the engine's own.
    const std::vector<std::pair<double, double>> presses = {{10.6, 20.2}, {70, 80}, {90, 100}};
    ASSERT_EQ(told.size(), presses.size());
    for (size_t i = 0; i < presses.size(); ++i) {
      EXPECT_NEAR(told[i].first, presses[i].first, 1.0) << i;
      EXPECT_NEAR(told[i].second, presses[i].second, 1.0) << i;
    }

    // A listener taken away hears nothing more.
    watch.listen(nullptr);
    pressAt(1, 2);
    EXPECT_EQ(told.size(), presses.size());
  }
  gConnection.connect = 0;
  gServices = {};
  resetEngineForTest();
}

TEST(CheckVerdict, AsksForANewCalibrationWhenAPressLeavesItsTargetOrAllAreOffTogether) {
  const std::vector<CheckPoint> targets = checkTargets(1920, 1080);
  struct Case {
    const char* name;
    std::vector<CheckPoint> offsets;  // landing minus target, one per target
    double mean, worst;
    bool recalibrate;
  };
  const Case cases[] = {
      {"a hand's scatter", {{3, 0}, {0, -4}, {-2, 0}, {0, 2}, {4, 0}}, 3, 4, false},
      {"one press off its target", {{0, 0}, {0, 0}, {0, 11}, {0, 0}, {0, 0}}, 2.2, 11, true},
      {"every press off the same way", {{7, 0}, {7, 0}, {7, 0}, {7, 0}, {7, 0}}, 7, 7, true},
      {"within both limits", {{6, 8}, {0, 5}, {5, 0}, {0, 5}, {5, 0}}, 6, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CheckPoint> landings;
    for (size_t i = 0; i < targets.size(); ++i)
      landings.push_back({targets[i].x + c.offsets[i].x, targets[i].y + c.offsets[i].y});
    CheckOutcome o = judgeCheck(targets, landings);
    EXPECT_EQ(o.errors.size(), targets.size());
    EXPECT_NEAR(o.mean, c.mean, 1e-9);
    EXPECT_NEAR(o.worst, c.worst, 1e-9);
    EXPECT_EQ(o.recalibrate, c.recalibrate);
  }
}

// The engine runs against the unit; the check hears the presses through a watch in front of the
// recorded back end, and the pen taps each target once the check waits for it.
class CalibrationCheckRun : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    gServices.eventService = watch.eventService();
  }

  // Plugs the unit holding the 5 × 5 calibration of the `calibrated` camera, made with each
  // target sampled `shift` pixels off, in front of the "mild" camera.
  void startWith(const char* calibrated, CheckPoint shift) {
    ASSERT_TRUE(tools::storeCalibrationForScreen(*unit, kScreenW, kScreenH, 5, 5, 5, calibrated,
                                                 shift.x, shift.y));
    ASSERT_TRUE(player.setCamera("mild", kScreenW, kScreenH));
    size_t running = log.count("\nSystem running ......\n");
    bus.plug(unit);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") > running; }));
  }

  void stop() {
    controller->stopHidDeviceThread();
    bus.unplug(unit);
    mainThread.drain();
  }

  // The landings of one check, each target tapped as it comes up.
  std::vector<CheckPoint> runCheck() {
    CalibrationCheck check(kScreenW, kScreenH, watch, mainThread);
    for (size_t i = 0; i < check.targets().size(); ++i) {
      CheckPoint t = check.targets()[i];
      player.play(vu::PenSession().tap(t.x, t.y).lift(8));
      EXPECT_TRUE(mainThread.runUntil([&] { return check.waiting() > i; }, 20s)) << "target " << i;
      if (check.waiting() <= i) break;
    }
    return check.landings();
  }

  platform::PressWatch watch{&recorder, nullptr};
};

TEST_F(CalibrationCheckRun, MeasuresThePointingErrorOfTheCalibrationInForce) {
  struct Case {
    const char* name;
    const char* calibrated;  // the camera the unit's calibration was made through
    // Where the pointer lands from the pen, as a picture moved that way since the calibration
    // leaves it; none for another camera's calibration, whose error varies across the board.
    std::optional<CheckPoint> off;
    bool recalibrate;
  };
  const Case cases[] = {
      {"the unit's own calibration", "mild", CheckPoint{0, 0}, false},
      {"a picture moved 24 px right", "mild", CheckPoint{24, 0}, true},
      {"a picture moved 9 px left and 12 px down", "mild", CheckPoint{-9, 12}, true},
      {"another camera's calibration", "keystone", std::nullopt, true},
  };
  const std::vector<CheckPoint> targets = checkTargets(kScreenW, kScreenH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckPoint shift = c.off ? CheckPoint{-c.off->x, -c.off->y} : CheckPoint{};
    startWith(c.calibrated, shift);
    const std::vector<CheckPoint> landings = runCheck();
    stop();
    ASSERT_EQ(landings.size(), targets.size());
    const CheckOutcome o = judgeCheck(targets, landings);
    std::printf("%s: errors", c.name);
    for (double e : o.errors) std::printf(" %.2f", e);
    std::printf(" px; mean %.2f, worst %.2f px\n", o.mean, o.worst);
    EXPECT_EQ(o.recalibrate, c.recalibrate);

    if (c.off) {
      // Every press lands the shift away from its target, give or take the tables' own error
      // and the event's whole pixels.
      for (size_t i = 0; i < targets.size(); ++i) {
        EXPECT_NEAR(landings[i].x - targets[i].x, c.off->x, 2.5) << "target " << i;
        EXPECT_NEAR(landings[i].y - targets[i].y, c.off->y, 2.5) << "target " << i;
      }
    } else {
      EXPECT_GT(o.worst, kCheckWorstLimitPx);
    }

    if (c.off && c.off->x == 0 && c.off->y == 0) {
      // penwise-calib's measure of the tables the run built, at each target and over the whole
      // screen: the check sees the same, but for the event's truncation to whole pixels.
      const vu::CameraModel camera = *vu::CameraModel::preset("mild", kScreenW, kScreenH);
      std::printf("penwise-calib at the targets:");
      for (size_t i = 0; i < targets.size(); ++i) {
        std::optional<double> calib = tools::pointingErrorAt(camera, targets[i].x, targets[i].y);
        ASSERT_TRUE(calib) << "target " << i;
        std::printf(" %.2f", *calib);
        EXPECT_NEAR(o.errors[i], *calib, std::sqrt(2.0)) << "target " << i;
      }
      const tools::PointingError whole = tools::pointingError(camera, kScreenW, kScreenH);
      std::printf(" px; over the screen mean %.2f, max %.2f px\n", whole.mean, whole.max);
      EXPECT_LE(o.worst, whole.max + std::sqrt(2.0));
    }
  }
}

}  // namespace
}  // namespace penwise::test
