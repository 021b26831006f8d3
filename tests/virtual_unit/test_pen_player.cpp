// The pen-session player: what it hands a unit frame by frame, its camera, its calibration
// targets, and a session played through a streaming unit on the virtual bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "frame_decoder.h"
#include "platform/clock.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"

namespace penwise::vu {
namespace {

using namespace std::chrono_literals;
using test::DecodedFrame;
using test::decodeFrame;

const std::vector<uint8_t> kNoSpot = {0xFF};

DecodedFrame decodeOrFail(const std::vector<uint8_t>& frame) {
  auto d = decodeFrame(frame);
  EXPECT_TRUE(d.has_value()) << "not a frame, " << frame.size() << " bytes";
  return d.value_or(DecodedFrame{});
}

TEST(PenPlayer, PlaysQueuedFramesInOrderThenNoSpot) {
  PenPlayer player;
  EXPECT_EQ(player.nextFrame(), kNoSpot);
  EXPECT_TRUE(player.idle());

  const PenSession first = PenSession().touch(300, 200, 2).lift(1);
  const PenSession second = PenSession().drag(100, 100, 200, 150, 3).second(700, 500);
  player.play(first);
  player.play(second);
  EXPECT_FALSE(player.idle());
  EXPECT_FALSE(player.waitUntilIdle(5ms));  // nobody takes the frames

  auto expected = first.frames(player.cameraModel());
  for (auto& f : second.frames(player.cameraModel())) expected.push_back(f);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(player.nextFrame(), expected[i]);
  }
  EXPECT_TRUE(player.idle());
  EXPECT_TRUE(player.waitUntilIdle(0ms));
  EXPECT_EQ(player.framesPlayed(), expected.size());
  EXPECT_EQ(player.nextFrame(), kNoSpot);
  EXPECT_EQ(player.framesPlayed(), expected.size());  // idle frames are not played ones

  player.play(PenSession().touch(1, 1, 50));
  player.nextFrame();
  player.clear();
  EXPECT_TRUE(player.idle());
  EXPECT_EQ(player.nextFrame(), kNoSpot);
}

TEST(PenPlayer, UsesTheCameraItIsGiven) {
  PenPlayer player;
  EXPECT_EQ(player.cameraModel().screenWidth(), 1024);
  EXPECT_EQ(player.cameraModel().screenHeight(), 768);
  EXPECT_FALSE(player.setCamera("no such lens", 1280, 800));
  EXPECT_FALSE(player.setCamera("keystone", 0, 800));
  EXPECT_EQ(player.cameraModel().screenWidth(), 1024);

  ASSERT_TRUE(player.setCamera("keystone", 1280, 800));
  const CameraModel keystone = *CameraModel::preset("keystone", 1280, 800);
  const CameraPoint at = quantize(keystone.toCamera(1200, 80));
  player.play(PenSession().tap(1200, 80, 1));
  const DecodedFrame d = decodeOrFail(player.nextFrame());
  EXPECT_EQ(d.u1(), at.u);
  EXPECT_EQ(d.v1(), at.v);
  EXPECT_EQ(player.cameraModel().screenWidth(), 1280);
}

// The calibration sampler's rule: after a frame without a spot, four spots in a row; the
// target's reading is the mean of the first three.
class Sampler {
 public:
  // The mean once a target has been taken.
  std::optional<CameraPoint> take(const DecodedFrame& d) {
    const bool spot = d.firstSpot();
    if (phase_ == 0) {
      if (!spot) phase_ = 1;
      return std::nullopt;
    }
    if (!spot) {
      phase_ = 1;
      return std::nullopt;
    }
    if (phase_ <= 3) {
      u_[phase_ - 1] = d.u1();
      v_[phase_ - 1] = d.v1();
      ++phase_;
      return std::nullopt;
    }
    phase_ = 0;
    return CameraPoint{(u_[0] + u_[1] + u_[2]) / 3.0, (v_[0] + v_[1] + v_[2]) / 3.0};
  }

 private:
  int phase_ = 0;
  double u_[3] = {}, v_[3] = {};
};

TEST(PenPlayer, TouchTargetIsTakenEvenWhenThePenIsAlreadyDown) {
  PenPlayer player;
  const CameraModel m = player.cameraModel();
  player.play(PenSession().touch(500, 400, 4));  // a pen resting when the target shows
  Sampler sampler;
  for (const auto& [x, y] : {std::pair{200.0, 150.0}, std::pair{900.0, 700.0}}) {
    SCOPED_TRACE(x);
    player.touchTarget(x, y);
    std::optional<CameraPoint> taken;
    while (!taken && !player.idle()) taken = sampler.take(decodeOrFail(player.nextFrame()));
    ASSERT_TRUE(taken.has_value());
    const CameraPoint expected = quantize(m.toCamera(x, y));
    EXPECT_EQ(taken->u, expected.u);
    EXPECT_EQ(taken->v, expected.v);
  }
}

// A unit on the bus streams at 1000 frames a second while this thread queues sessions and a
// reader thread takes the reports as the host's report thread would.
TEST(PenPlayer, StreamsSessionsThroughAUnitOnTheBus) {
  platform::setTimeScale(0.02);
  VirtualBus bus;
  auto unit = std::make_shared<VirtualUnit>();
  unit->setFrameRate(1000);
  PenPlayer player;
  player.attachTo(*unit);
  bus.plug(unit);
  std::vector<platform::HidDeviceInfo> found;
  ASSERT_EQ(bus.matching(wire::kUsagePage, wire::kUsage, found), 0);
  ASSERT_EQ(found.size(), 1u);
  auto hid = bus.createInterface(found.front());
  ASSERT_NE(hid, nullptr);
  ASSERT_EQ(hid->open(), 0);

  // Sentinels that no pen makes mark where the sessions begin and end in the stream.
  DataFrameWords begin, end;
  begin.u1 = 0x1111;
  end.u1 = 0xBEEF;
  const auto isWords = [](const std::vector<uint8_t>& f, uint16_t u1) {
    auto d = decodeFrame(f);
    return d && d->data && d->a == u1 && d->byte8 == 0;
  };
  const std::vector<PenSession> sessions = {
      PenSession().words(begin).hold(300, 200, 150),
      PenSession().lift(2).drag(100, 100, 900, 700, 40).tripleTap(512, 384),
      PenSession().touch(10, 10, 1).second(1000, 700).lift(1).second(600, 400).camera(1200, 50),
      PenSession().target(200, 150).words(end),
  };
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& s : sessions)
    for (auto& f : s.frames(player.cameraModel())) expected.push_back(f);

  const int kFramesAfterEnd = 5;
  auto reading = std::async(std::launch::async, [&] {
    std::vector<std::vector<uint8_t>> frames;
    test::FrameSplitter splitter;
    int afterEnd = -1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (afterEnd < kFramesAfterEnd && std::chrono::steady_clock::now() < deadline) {
      platform::Report report;
      if (hid->waitReport(report, 100ms) != platform::ReportWait::Report) continue;
      for (int i = 0; i < std::min<int>(report[6], 6); ++i) {
        const size_t before = frames.size();
        splitter.feed(report[i], frames);
        if (frames.size() == before) continue;
        if (afterEnd >= 0) ++afterEnd;
        if (afterEnd < 0 && isWords(frames.back(), end.u1)) afterEnd = 0;
      }
    }
    return frames;
  });

  const platform::Report run = {1, 'r', 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(hid->setOutputReport(run, 100ms), 0);
  for (const auto& s : sessions) player.play(s);
  EXPECT_TRUE(player.waitUntilIdle(20s));
  const auto frames = reading.get();
  EXPECT_EQ(player.framesPlayed(), expected.size());

  // Idle frames, the sessions back to back, idle frames again.
  size_t at = 0;
  while (at < frames.size() && frames[at] == kNoSpot) ++at;
  ASSERT_LT(at, frames.size()) << "no session frame arrived";
  ASSERT_TRUE(isWords(frames[at], begin.u1));
  ASSERT_GE(frames.size() - at, expected.size() + kFramesAfterEnd);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(frames[at + i], expected[i]);
  }
  for (size_t i = at + expected.size(); i < frames.size(); ++i) EXPECT_EQ(frames[i], kNoSpot);
  hid->close();
  bus.unplug(unit);
}

}  // namespace
}  // namespace penwise::vu
