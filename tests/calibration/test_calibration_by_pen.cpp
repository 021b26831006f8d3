// End to end: a pen touches each calibration target as it appears; the unit stores the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>  // setenv
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../device/engine_run_fixture.h"
#include "../device/exchange_cuts.h"
#include "engine/calibration/calibration_block.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "engine/tracking/engine_reset.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/screen.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "recording_display.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CalibrationByPenTest : public EngineRunTest {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    controller->setCalibrationDisplay(&display);
    controller->registerCalibrationObservers();
    center.addObserver("HIDCalibrateSucceed", [this] { ++endMessages; });
  }

  void TearDown() override {
    controller->endCalibrationThread();
    controller->stopHidDeviceThread();
    controller->unregisterCalibrationObservers();
    controller->setCalibrationDisplay(nullptr);
    EngineRunTest::TearDown();
  }

  // Taps at (x, y) and returns where the driver pressed: the "click left down" lines' points.
  std::vector<std::pair<int, int>> pressesOfATap(double x, double y) {
    recorder.clear();
    player.play(vu::PenSession().tap(x, y).lift(8));
    EXPECT_TRUE(player.waitUntilIdle(20s));
    uint64_t until = unit->inputReportsDelivered() + 40;
    eventually([&] { return unit->inputReportsDelivered() >= until; });
    std::vector<std::pair<int, int>> presses;
    for (const auto& line : recorder.lines()) {
      std::istringstream in(line);
      std::string click, button, direction;
      int px = 0, py = 0;
      if (in >> click >> button >> direction >> px >> py && click == "click" && button == "left" &&
          direction == "down")
        presses.emplace_back(px, py);
    }
    return presses;
  }

  RecordingDisplay display;
  int endMessages = 0;  // main thread only
};

TEST_F(CalibrationByPenTest, TouchingEachTargetAsItAppearsStoresTheCalibrationInTheUnit) {
  // The unit holds the calibration of another camera and another grid.
  start("mild", "ideal");

  // The application's part: a 3 × 4 grid chosen from the menu and confirmed.
  const int rows = 3, columns = 4, side = 6;
  gSettings.refNx = columns;
  gSettings.refNy = rows;
  controller->initHidControlData(rows, columns, side);

  // The user touches each target when it is drawn; the display's points are box corners in
  // window coordinates, 8 below and left of the target's centre, with y upward.
  display.setHook([this](const DisplayCall& call) {
    if (call.what == "drawBlueCalPoint") player.touchTarget(call.x + 8, kScreenH - (call.y + 8));
  });
  ASSERT_TRUE(controller->startCalibrate());
  // A unit left silent by a border upload whose ready reply came too late never samples.
  ASSERT_TRUE(mainThread.runUntil([&] { return endMessages >= 1; }, 30s))
      << "unit streaming: " << unit->streaming();
  EXPECT_TRUE(controller->calibrationSucceed());
  EXPECT_EQ(display.count("drawBlackCalPoint"), size_t(rows * columns));
  ASSERT_TRUE(eventually([] { return gCalibration.InCalibB.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") == 2; }));

  // The block in the unit is the one the targets' readings make, top row first.
  auto seen = *vu::CameraModel::preset("ideal", kScreenW, kScreenH);
  double U[49], V[49];
  int k = 0;
  for (int r = rows - 1; r >= 0; --r)
    for (int c = 0; c < columns; ++c, ++k) {
      TargetPosition t = targetPosition(c, r);
      float cornerX = t.x - 8, cornerY = t.y - 8;
      auto reading = vu::quantize(seen.toCamera(cornerX + 8, kScreenH - (cornerY + 8)));
      U[k] = reading.u;
      V[k] = reading.v;
    }
  uint8_t expected[kCalBlockSize];
  CalcEU(columns, rows, side, U, V, expected);
  expected[kCalBlockSize - 1] = calBlockChecksum(expected);
  auto stored = unit->storage().read(vu::StoredBlock::Calibration);
  ASSERT_EQ(stored.size(), size_t{kCalBlockSize});
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected));
  EXPECT_EQ(log.count("UpCal =1\n"), 1u);

  // The tables were rebuilt on the virtual grid of this run, which the calibration thread
  // computed: the pointer is where the pen is. penwise-calib puts the tables of this camera and
  // grid at most 1.22 px from the pen; the readings' steps add a few hundredths, and an event's
  // whole pixels truncate up to one more.
  for (vu::ScreenPoint p : {vu::ScreenPoint{300, 900}, {960, 540}, {1700, 150}}) {
    auto presses = pressesOfATap(p.x, p.y);
    ASSERT_EQ(presses.size(), 1u) << p.x << " " << p.y;
    EXPECT_NEAR(presses[0].first, p.x, 2.3);
    EXPECT_NEAR(presses[0].second, p.y, 2.3);
  }
}

// The unit goes while the tracking thread stores a finished calibration: after the last target
// it holds the unit, sends the block, waits for the unit's answer, then builds and uploads the
// tables. Whenever it goes, the run is a success only if the unit holds the new block, and the
// unit plugged back in tracks: a tap is a click, not a calibration sample.
TEST_F(CalibrationByPenTest, AUnitPulledWhileTheCalibrationIsStoredTracksAgainWhenReplugged) {
  struct Case {
    const char* name;
    uint64_t outputReports;  // output reports the unit takes after the last target is drawn
    // The unit's answer to the block has reached the driver by then (at the very last
    // report of the block, it races the removal).
    enum { Lost, Came, EitherWay } answer;
    bool kept;  // the unit holds the new block
  };
  // Every exchange of the finishing: hold, hold, the store command, the block's 86 reports;
  // after the unit's answer the border command, the table's 214 reports and the run command.
  // A long message is cut at its first, middle and last report. A unit pulled once it has
  // taken the whole block keeps it; when its answer is lost the user hears that the
  // calibration was not stored, which errs on the safe side.
  const Case cases[] = {
      {"after the first hold", 1, Case::Lost, false},
      {"after the second hold", 2, Case::Lost, false},
      {"after the store command", 3, Case::Lost, false},
      {"at the first report of the block", 4, Case::Lost, false},
      {"in the middle of the block", 46, Case::Lost, false},
      {"at the last report of the block", 89, Case::EitherWay, true},
      {"after the border command", 90, Case::Came, true},
      {"at the first report of the border table", 91, Case::Came, true},
      {"in the middle of the border table", 197, Case::Came, true},
      {"at the last report of the border table", 304, Case::Came, true},
      {"after the run command", 305, Case::Came, true},
  };
  const int rows = 3, columns = 3, side = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> before;
    {
      ASSERT_TRUE(tools::storeCameraCalibration(*unit, 5, 5, 5, "mild"));
      ASSERT_TRUE(player.setCamera("ideal", kScreenW, kScreenH));
      before = unit->storage().read(vu::StoredBlock::Calibration);
      size_t running = log.count("\nSystem running ......\n");
      bus.plug(unit);
      controller->startHIDDeviceThread();
      ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") > running; }));
      gSettings.refNx = columns;
      gSettings.refNy = rows;
      controller->initHidControlData(rows, columns, side);
      size_t drawn = 0;
      display.setHook([&](const DisplayCall& call) {
        if (call.what != "drawBlueCalPoint") return;
        if (++drawn == rows * columns) unit->unplugAfterOutputReports(c.outputReports);
        player.touchTarget(call.x + 8, kScreenH - (call.y + 8));
      });
      endMessages = 0;
      ASSERT_TRUE(controller->startCalibrate());
      ASSERT_TRUE(mainThread.runUntil([&] { return endMessages >= 1; }, 30s));
      ASSERT_TRUE(eventually([] {
        return !gConnection.hidReportThreadHasStart.load() &&
               !gConnection.DataThreadIsRunning.load();
      }));
      display.setHook(nullptr);
    }
    const bool unitHoldsNewBlock = unit->storage().read(vu::StoredBlock::Calibration) != before;
    EXPECT_EQ(unitHoldsNewBlock, c.kept);
    const bool reported = controller->calibrationSucceed();
    if (c.answer != Case::EitherWay) {
      EXPECT_EQ(reported, c.answer == Case::Came);
    }
    EXPECT_EQ(controller->calibrationStored(), reported);
    // Never a success the unit does not hold.
    EXPECT_TRUE(!reported || unitHoldsNewBlock);
    EXPECT_EQ(gCalibration.InCalibB.load(), 0);
    EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
    EXPECT_EQ(gCalibration.gotoNextCalibratePos.load(), 0);

    // Plugged back in, the unit starts up again and the pen points.
    unit->unplugAfterOutputReports(0);
    size_t running = log.count("\nSystem running ......\n");
    bus.plug(unit);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") > running; }));
    EXPECT_EQ(pressesOfATap(960, 540).size(), 1u);
    controller->stopHidDeviceThread();
    bus.unplug(unit);
    mainThread.drain();
  }
}

// The unit goes while a calibration begins, before its first target: the tracking thread holds
// the unit, uploads the open border table, looks for light at high sensitivity, has the stray
// light it finds dealt with, and sets the camera back. Wherever it goes, the run ends without a
// success, the unit keeps its block, and plugged back in it tracks: a tap is a click.
TEST_F(CalibrationByPenTest, AUnitPulledWhileTheCalibrationBeginsTracksAgainWhenReplugged) {
  const int rows = 3, columns = 3, side = 6;
  ASSERT_TRUE(tools::storeCameraCalibration(*unit, 5, 5, 5, "mild"));
  ASSERT_TRUE(player.setCamera("ideal", kScreenW, kScreenH));
  const std::vector<uint8_t> before = unit->storage().read(vu::StoredBlock::Calibration);

  auto startUp = [&] {
    size_t running = log.count("\nSystem running ......\n");
    bus.plug(unit);
    controller->startHIDDeviceThread();
    return eventually([&] { return log.count("\nSystem running ......\n") > running; });
  };
  std::atomic<bool> targetDrawn{false};
  display.setHook([&](const DisplayCall& call) {
    if (call.what == "drawBlueCalPoint") targetDrawn = true;
  });
  // Begins a run whose unit leaves after `cut` output reports (0: stays).
  auto begin = [&](uint64_t cut) {
    gSettings.refNx = columns;
    gSettings.refNy = rows;
    controller->initHidControlData(rows, columns, side);
    targetDrawn = false;
    endMessages = 0;
    unit->setStrayLight(true);  // back each time, so that the light handling takes every command
    unit->unplugAfterOutputReports(cut);
    return controller->startCalibrate();
  };

  // A clean beginning, traced: where it can be cut.
  const fs::path trace = folder / "trace.txt";
  setenv("PENWISE_UNIT_TRACE", trace.c_str(), 1);
  const bool started = startUp();
  unsetenv("PENWISE_UNIT_TRACE");
  ASSERT_TRUE(started);
  const size_t beforeTheRun = tracedLines(trace.string());
  ASSERT_TRUE(begin(0));
  ASSERT_TRUE(eventually([&] { return targetDrawn.load(); }));
  std::vector<std::string> directions;
  for (const TracedReport& r : tracedReports(trace.string(), beforeTheRun))
    directions.push_back(r.direction);
  const std::vector<uint64_t> allCuts = cutPoints(directions);
  ASSERT_GT(allCuts.size(), 8u) << "the trace holds no beginning of a calibration";
  const std::vector<uint64_t> cuts = strided(allCuts);
  controller->stopCalibrate();
  ASSERT_TRUE(mainThread.runUntil([&] { return endMessages >= 1; }, 30s));
  controller->stopHidDeviceThread();
  bus.unplug(unit);
  mainThread.drain();

  for (uint64_t cut : cuts) {
    SCOPED_TRACE("unplugged after output report " + std::to_string(cut) + " of the run");
    ASSERT_TRUE(startUp());
    ASSERT_TRUE(begin(cut));
    // A slow machine's beginning may take fewer reports than the traced one (a hold that found
    // the stream quiet at once): a unit that outlasts it goes at the first target.
    ASSERT_TRUE(mainThread.runUntil(
        [&] {
          if (targetDrawn && unit->plugged()) bus.unplug(unit);
          return endMessages >= 1;
        },
        30s));
    ASSERT_TRUE(eventually([&] { return !unit->plugged() && controller->deviceThreadsIdle(); }));
    EXPECT_FALSE(controller->calibrationSucceed());
    EXPECT_EQ(unit->storage().read(vu::StoredBlock::Calibration), before);
    EXPECT_EQ(gCalibration.InCalibB.load(), 0);
    EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
    EXPECT_EQ(gCalibration.gotoNextCalibratePos.load(), 0);
    mainThread.drain();

    unit->unplugAfterOutputReports(0);
    ASSERT_TRUE(startUp());
    EXPECT_EQ(pressesOfATap(960, 540).size(), 1u);
    controller->stopHidDeviceThread();
    bus.unplug(unit);
    mainThread.drain();
  }
}

}  // namespace
}  // namespace penwise::test
