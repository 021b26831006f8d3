// The camera view's tap: a seqlock slot never hands over a torn copy, and under the virtual unit
// the tracking thread hands the reading the camera makes for a touch, a lift, and the unit's
// calibration, and nothing while the tap is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../device/engine_run_fixture.h"
#include "engine/config/settings.h"
#include "engine/position/camera_field.h"
#include "engine/position/camera_tap.h"
#include "engine/position/spot.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

TEST(SeqlockSlot, AReaderRacingTheWriterGetsOnlyWholeWritesInOrder) {
  // The writer goes on until the reader has copied enough, however the threads are scheduled.
  constexpr uint32_t kCopies = 10000, kMostWrites = 20'000'000;
  SeqlockSlot<100> slot;
  std::atomic<bool> enough{false};
  std::atomic<uint32_t> written{0};
  std::thread writer([&] {
    uint32_t k = 0;
    while (!enough.load(std::memory_order_relaxed) && k < kMostWrites) {
      SeqlockSlot<100>::Words w;
      w.fill(++k);
      slot.write(w);
    }
    written = k;
  });
  uint32_t last = 0, copies = 0;
  while (copies < kCopies && written.load() == 0) {
    SeqlockSlot<100>::Words w;
    const uint32_t number = slot.read(w);
    if (number == 0) continue;
    ++copies;
    // The k-th write fills every word with k: a copy mixing two writes shows it.
    for (double word : w) ASSERT_EQ(word, number);
    ASSERT_GE(number, last);
    last = number;
  }
  enough = true;
  writer.join();
  SeqlockSlot<100>::Words w;
  EXPECT_EQ(slot.read(w), written.load());
  EXPECT_EQ(w[99], written.load());
  EXPECT_EQ(copies, kCopies);
}

class CameraTapTest : public EngineRunTest {
 protected:
  void TearDown() override {
    gCameraTap.close();
    EngineRunTest::TearDown();
  }

  // The newest frame once `wanted` holds for it.
  static TapFrame frameWhere(const std::function<bool(const TapFrame&)>& wanted) {
    TapFrame f;
    eventually([&] { return wanted(f = gCameraTap.latestFrame()); });
    return f;
  }
};

TEST_F(CameraTapTest, ATouchArrivesAsTheCamerasReadingALiftAsNoSpotAndTheGridOnRequest) {
  start("mild", "mild");
  gCameraTap.open();
  gCameraTap.requestGrid();

  // The grid is the calibration the start-up decoded from the unit, whole; it comes while no pen
  // is on the board, when the unit sends only frames without a spot.
  TapGrid grid;
  ASSERT_TRUE(eventually([&] { return (grid = gCameraTap.latestGrid()).number != 0; }));
  ASSERT_EQ(grid.nx, 5);
  ASSERT_EQ(grid.ny, 5);
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(grid.u[k], gSettings.Ul[k]) << k;
    EXPECT_EQ(grid.v[k], gSettings.Vl[k]) << k;
  }
  FieldPlacement placement = assessPlacement(grid.nx, grid.ny, grid.u, grid.v);
  EXPECT_TRUE(placement.calibrated);
  EXPECT_FALSE(placement.nearEdge || placement.crowded);

  const vu::CameraPoint expected = vu::quantize(player.cameraModel().toCamera(700, 300));
  player.play(vu::PenSession().hold(700, 300, 2000).lift(8));
  TapFrame touched = frameWhere([](const TapFrame& f) { return f.spots > 0; });
  ASSERT_EQ(touched.spots, 1);
  EXPECT_EQ(touched.spot[0].u, expected.u);
  EXPECT_EQ(touched.spot[0].v, expected.v);

  player.clear();
  TapFrame lifted =
      frameWhere([&](const TapFrame& f) { return f.number > touched.number && f.spots == 0; });
  EXPECT_EQ(lifted.spots, 0);
}

TEST_F(CameraTapTest, AClosedTapIsHandedNothing) {
  start("mild", "mild");
  gCameraTap.open();
  const uint32_t opened = frameWhere([](const TapFrame& f) { return f.number != 0; }).number;
  gCameraTap.close();
  // The frame in flight when the tap closed may still land; the engine's frame clock tells
  // when the tracking thread has gone past it.
  auto framesLater = [](int32_t frames) {
    const int32_t until = frameCnt.load() + frames;
    return eventually([&] { return frameCnt.load() >= until; });
  };
  ASSERT_TRUE(framesLater(3));
  const uint32_t closed = gCameraTap.latestFrame().number;
  EXPECT_GE(closed, opened);
  ASSERT_TRUE(framesLater(50));
  EXPECT_EQ(gCameraTap.latestFrame().number, closed);
}

}  // namespace
}  // namespace penwise::test
