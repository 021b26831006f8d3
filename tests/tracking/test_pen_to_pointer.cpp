// End to end: a pen on the virtual unit's board, through start-up, the tracking loop, the
// tables and the pointer machines, to the events the driver posts; and a calibration taken by
// touching the targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../device/engine_run_fixture.h"
#include "engine/calibration/calibration_block.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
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
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using tools::storeCameraCalibration;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Call {
  std::string what;  // "move", "click left down", ...
  int x = 0, y = 0;
};

Call parse(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  Call c;
  if (words.size() < 3) return c;
  c.x = std::stoi(words[words.size() - 2]);
  c.y = std::stoi(words.back());
  for (size_t i = 0; i + 2 < words.size(); ++i) c.what += (i ? " " : "") + words[i];
  return c;
}

// How far the pixel (x, y) — the square [x, x+1) × [y, y+1) that a truncated position names —
// lies from the segment from a to b.
double distanceFromPath(int x, int y, vu::ScreenPoint a, vu::ScreenPoint b) {
  double best = 1e9;
  for (double px : {x + 0.0, x + 0.5, x + 1.0})
    for (double py : {y + 0.0, y + 0.5, y + 1.0}) {
      double dx = b.x - a.x, dy = b.y - a.y;
      double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(a.x + t * dx - px, a.y + t * dy - py));
    }
  return best;
}

class PenToPointerTest : public EngineRunTest {
 protected:
  // Plays `session`, then waits until the driver's answer to its last frame is in.
  std::vector<Call> play(const vu::PenSession& session, size_t minimumCalls) {
    recorder.clear();
    player.play(session);
    EXPECT_TRUE(player.waitUntilIdle(20s));
    eventually([&] { return recorder.lines().size() >= minimumCalls; });
    // A few more frames, so that nothing the session caused is still under way.
    uint64_t until = unit->inputReportsDelivered() + 40;
    eventually([&] { return unit->inputReportsDelivered() >= until; });
    std::vector<Call> calls;
    for (const auto& line : recorder.lines()) calls.push_back(parse(line));
    return calls;
  }

  static size_t count(const std::vector<Call>& calls, const std::string& what) {
    return std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.what == what; });
  }
};

TEST_F(PenToPointerTest, AStrokeIsAPressMovesAlongThePathAndARelease) {
  start("ideal", "ideal");
  vu::ScreenPoint from{400, 300}, to{1400, 800};
  auto calls = play(vu::PenSession().drag(from.x, from.y, to.x, to.y, 60).lift(8), 10);
  ASSERT_EQ(count(calls, "click left down"), 1u);
  ASSERT_EQ(count(calls, "click left up"), 1u);
  EXPECT_EQ(calls.back().what, "click left up");
  size_t moves = 0;
  bool pressed = false;
  for (const Call& c : calls) {
    if (c.what == "click left down") pressed = true;
    EXPECT_LE(distanceFromPath(c.x, c.y, from, to), 2.0) << c.what << " " << c.x << " " << c.y;
    if (c.what == "move") {
      ++moves;
      if (moves > 1) {
        EXPECT_TRUE(pressed) << "a move before the press";
      }
    }
  }
  EXPECT_GT(moves, 20u);
  // The stroke is drawn from its start to its end.
  EXPECT_LE(std::abs(calls.front().x - from.x) + std::abs(calls.front().y - from.y), 25);
  EXPECT_LE(std::abs(calls.back().x - to.x) + std::abs(calls.back().y - to.y), 25);
}

TEST_F(PenToPointerTest, ATapIsAClickAndATripleTapARightClick) {
  start("ideal", "ideal");
  auto tap = play(vu::PenSession().tap(960, 540).lift(8), 3);
  ASSERT_EQ(count(tap, "click left down"), 1u);
  ASSERT_EQ(count(tap, "click left up"), 1u);
  EXPECT_EQ(count(tap, "click right down"), 0u);
  for (const Call& c : tap) {
    EXPECT_NEAR(c.x, 960, 2);
    EXPECT_NEAR(c.y, 540, 2);
  }

  auto triple = play(vu::PenSession().tripleTap(700, 400).lift(30), 2);
  EXPECT_EQ(count(triple, "click right down"), 1u);
  EXPECT_EQ(count(triple, "click right up"), 1u);
  EXPECT_EQ(count(triple, "click left down"), 0u);
  for (const Call& c : triple) {
    EXPECT_NEAR(c.x, 700, 2);
    EXPECT_NEAR(c.y, 400, 2);
  }
}

TEST_F(PenToPointerTest, AHeldTouchIsARightClickWhenHoldingIsChosen) {
  // hw.txt's values, as a unit ships them, with hold-to-right-click on and the gesture off.
  start("ideal", "ideal",
        "R 200 H 1239 M 22 T 88 b 0 w 0 W 16 P 0 O 0 S 0 A 0 dL 0 dR 0 dT 0 dB 0 m 0 Beep 1 "
        "Dot 0 sX 0 sY 0 mT 0 rS 0 VI 0 Bar 1 RSimu 1 doubleK 0\n");
  auto calls = play(vu::PenSession().hold(1200, 300, 45).lift(8), 3);
  EXPECT_EQ(count(calls, "click right down"), 1u);
  EXPECT_EQ(count(calls, "click right up"), 1u);
  EXPECT_EQ(count(calls, "click left down"), 0u);
  for (const Call& c : calls) {
    EXPECT_NEAR(c.x, 1200, 2);
    EXPECT_NEAR(c.y, 300, 2);
  }
}

TEST_F(PenToPointerTest, ACalibrationByThePenIsStoredAndPutToUse) {
  // The unit holds the calibration of another camera: before, the pointer misses the pen.
  start("mild", "keystone");
  auto before = play(vu::PenSession().tap(300, 900).lift(8), 3);
  ASSERT_FALSE(before.empty());
  EXPECT_GT(std::abs(before.front().x - 300) + std::abs(before.front().y - 900), 5);

  // The display's part of the hand-over, as the calibration window plays it.
  const int columns = 5, rows = 4;
  gSettings.refNx = columns;
  gSettings.refNy = rows;
  gSettings.sideSpace = 6;
  gPixelGrid.scrW = kScreenW;
  gPixelGrid.scrH = kScreenH;
  gPixelGrid.CalCol = columns;
  gPixelGrid.CalRow = rows;
  CalcPixelGrid();
  gCalibration.CalibBStart = 1;
  ASSERT_TRUE(eventually([] { return gCalibration.startDraw.load() == 1; }));
  // The tracking thread converts nothing while it samples, so the grid can change under it.
  CalcRefXY_forCal();

  auto seen = *vu::CameraModel::preset("keystone", kScreenW, kScreenH);
  double U[49], V[49];
  int k = 0;
  for (int r = rows - 1; r >= 0; --r)
    for (int c = 0; c < columns; ++c, ++k) {
      auto t = targetPosition(c, r);
      double x = t.x, y = kScreenH - t.y;
      auto reading = vu::quantize(seen.toCamera(x, y));
      U[k] = reading.u;
      V[k] = reading.v;
      player.touchTarget(x, y);
      ASSERT_TRUE(eventually([] { return gCalibration.gotoNextCalibratePos.load() == 1; }))
          << "target " << k;
      platform::sleepMs(500);
      gCalibration.gotoNextCalibratePos = 0;
    }
  ASSERT_TRUE(eventually([] { return gCalibration.InCalibB.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") == 2; }));

  // The block in the unit is the one the targets' readings make.
  uint8_t expected[kCalBlockSize];
  CalcEU(columns, rows, 6, U, V, expected);
  expected[kCalBlockSize - 1] = calBlockChecksum(expected);
  auto stored = unit->storage().read(vu::StoredBlock::Calibration);
  ASSERT_EQ(stored.size(), size_t{kCalBlockSize});
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected));
  EXPECT_EQ(log.count("UpCal =1\n"), 1u);

  // And the pointer is where the pen is: penwise-calib puts the tables of this camera and grid
  // at most 3.33 px from the pen anywhere on the screen, and an event's whole pixels truncate
  // up to one more.
  for (vu::ScreenPoint p : {vu::ScreenPoint{300, 900}, {960, 540}, {1700, 150}}) {
    auto calls = play(vu::PenSession().tap(p.x, p.y).lift(8), 3);
    ASSERT_EQ(count(calls, "click left down"), 1u);
    for (const Call& c : calls) {
      EXPECT_NEAR(c.x, p.x, 4.4);
      EXPECT_NEAR(c.y, p.y, 4.4);
    }
  }
}

TEST_F(PenToPointerTest, TheSamplerTakesATargetAfterALiftAndFourSpotsInARow) {
  start("ideal", "ideal");
  const int columns = 3, rows = 3;
  auto seen = *vu::CameraModel::preset("ideal", kScreenW, kScreenH);
  gSettings.refNx = columns;
  gSettings.refNy = rows;
  gSettings.sideSpace = 5;
  gPixelGrid = PixelGrid{};
  gPixelGrid.scrW = kScreenW;
  gPixelGrid.scrH = kScreenH;
  gPixelGrid.CalCol = columns;
  gPixelGrid.CalRow = rows;
  CalcPixelGrid();
  std::vector<vu::CameraPoint> readings;
  for (int r = rows - 1; r >= 0; --r)
    for (int c = 0; c < columns; ++c) {
      auto t = targetPosition(c, r);
      readings.push_back(vu::quantize(seen.toCamera(t.x, kScreenH - t.y)));
    }
  auto off = [](vu::CameraPoint p) { return vu::CameraPoint{p.u + 40, p.v + 30}; };

  // The pen is already down, off the first target, when the calibration starts.
  player.play(vu::PenSession().camera(off(readings[0]).u, off(readings[0]).v, 100000));
  ASSERT_TRUE(eventually([&] { return player.framesPlayed() > 5; }));
  gCalibration.CalibBStart = 1;
  ASSERT_TRUE(eventually([] { return gCalibration.startDraw.load() == 1; }));
  CalcRefXY_forCal();
  platform::sleepMs(100);
  player.clear();

  for (size_t k = 0; k < readings.size(); ++k) {
    vu::CameraPoint p = readings[k];
    vu::PenSession s;
    if (k == 1)  // two spots and a flicker: the target starts again from the next spot
      s.lift(1).camera(off(p).u, off(p).v, 2).lift(1).camera(p.u, p.v, 4);
    else
      s.lift(1).camera(p.u, p.v, 4);
    player.play(s);
    ASSERT_TRUE(eventually([] { return gCalibration.gotoNextCalibratePos.load() == 1; }))
        << "target " << k;
    platform::sleepMs(500);
    gCalibration.gotoNextCalibratePos = 0;
  }
  ASSERT_TRUE(eventually([] { return gCalibration.InCalibB.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") == 2; }));

  double U[49], V[49];
  for (size_t k = 0; k < readings.size(); ++k) {
    U[k] = readings[k].u;
    V[k] = readings[k].v;
  }
  uint8_t expected[kCalBlockSize];
  CalcEU(columns, rows, 5, U, V, expected);
  expected[kCalBlockSize - 1] = calBlockChecksum(expected);
  auto stored = unit->storage().read(vu::StoredBlock::Calibration);
  ASSERT_EQ(stored.size(), size_t{kCalBlockSize});
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected));
}

}  // namespace
}  // namespace penwise::test
