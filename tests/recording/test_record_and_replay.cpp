// A unit recorded while the engine drives it, then played back to a fresh engine: the second
// run must post what the first did, report for report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "../device/engine_run_fixture.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/tracking/engine_reset.h"
#include "platform/hid_recording.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/recording_playback.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

class RecordAndReplayTest : public EngineRunTest {
 protected:
  // The recording outlives the engine's threads even when a test stops half-way.
  void TearDown() override {
    EngineRunTest::TearDown();
    if (file) std::fclose(file);
  }

  void record(const std::string& path) {
    file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    writer = std::make_unique<platform::HidRecordingWriter>(file);
    recording = std::make_unique<platform::RecordingHidService>(bus, *writer);
    gServices.hid = recording.get();
  }

  // Stops the engine and takes the unit off the bus, as an unplug would end a recording.
  void stopEngine(const std::shared_ptr<vu::VirtualUnit>& which) {
    controller->stopHidDeviceThread();
    bus.unplug(which);
    if (file) std::fflush(file);
  }

  FILE* file = nullptr;
  std::unique_ptr<platform::HidRecordingWriter> writer;
  std::unique_ptr<platform::RecordingHidService> recording;
};

TEST_F(RecordAndReplayTest, APlayedBackRecordingPostsWhatTheLiveRunPosted) {
  std::string path = (folder / "unit.txt").string();
  record(path);

  // Taps, a stroke and a triple tap: clicks held back and given up, moves, a right click.
  start("mild", "mild");
  recorder.clear();
  player.play(vu::PenSession()
                  .tap(960, 540)
                  .lift(8)
                  .drag(400, 300, 900, 600, 15)
                  .lift(8)
                  .tap(300, 800)
                  .lift(8)
                  .tripleTap(700, 400)
                  .lift(30));
  ASSERT_TRUE(player.waitUntilIdle(20s));
  uint64_t until = unit->inputReportsDelivered() + 40;
  ASSERT_TRUE(eventually([&] { return unit->inputReportsDelivered() >= until; }));
  std::vector<std::string> live = recorder.lines();
  stopEngine(unit);
  auto starting = [&](const std::string& what) {
    return std::count_if(live.begin(), live.end(),
                         [&](const std::string& l) { return l.starts_with(what); });
  };
  ASSERT_EQ(starting("click left down"), 3) << "the taps and the stroke";
  ASSERT_EQ(starting("click right down"), 1) << "the triple tap";

  // The file is a well-formed recording of this unit: its header, and every report whole.
  platform::HidRecordingParse parse = platform::readHidRecordingFile(path);
  ASSERT_TRUE(parse.ok()) << "line " << parse.errorLine << ": " << parse.error;
  const platform::HidRecording& r = parse.recording;
  EXPECT_EQ(r.vendorId, unit->identity().vendorId);
  EXPECT_EQ(r.productId, unit->identity().productId);
  EXPECT_EQ(r.name, unit->identity().name);
  EXPECT_EQ(r.reportDescriptor,
            vu::unitReportDescriptor(unit->identity().usagePage, unit->identity().usage));
  size_t outputs = 0;
  for (const auto& e : r.events) {
    EXPECT_EQ(e.bytes.size(), platform::kReportSize) << "line " << e.line;
    outputs += e.output;
  }
  EXPECT_EQ(outputs, unit->outputReports().size()) << "every output report is in the file";
  EXPECT_EQ(r.events.size() - outputs, unit->inputReportsDelivered())
      << "every input report is in the file";

  // A fresh engine against a unit that only knows the recording.
  resetEngineForTest();
  resetReportChannelForTest();
  resetDeviceConnectionForTest();
  resetPresenceWatcherForTest();
  gServices.hid = &bus;
  recorder.clear();
  log.clear();
  std::vector<std::string> notes;
  std::string why;
  auto playback =
      vu::RecordingPlayback::make(r, why, [&](const std::string& line) { notes.push_back(line); });
  ASSERT_TRUE(playback) << why;
  auto replayed = std::make_shared<vu::VirtualUnit>();
  playback->attachTo(*replayed);
  bus.plug(replayed);
  controller->startHIDDeviceThread();
  eventually([&] { return recorder.lines() == live; });
  EXPECT_EQ(recorder.lines(), live);
  // Every recorded report reached the host, none made up.
  eventually([&] { return playback->playedOut(); });
  eventually([&] { return replayed->inputReportsDelivered() >= unit->inputReportsDelivered(); });
  EXPECT_EQ(replayed->inputReportsDelivered(), unit->inputReportsDelivered());
  stopEngine(replayed);
  // The host said what it said when it was recorded, so playback had nothing to note.
  EXPECT_EQ(replayed->outputReports(), unit->outputReports());
  EXPECT_EQ(notes, std::vector<std::string>{});
}

}  // namespace
}  // namespace penwise::test
