// The unit pulled at every exchange of a start-up: whichever command it took last, the
// connection ends with every flag clear, and the unit plugged back in starts up and points.
//
// The exchanges are read from a clean start-up's report trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>  // setenv
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../device/engine_run_fixture.h"
#include "../device/exchange_cuts.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "platform/virtual_unit/pen_session.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct UnitKind {
  const char* name;
  uint8_t type, version;
  bool calibrated;
  const char* e4Config;  // "E4Config.txt" in the settings folder, or nullptr
};

void PrintTo(const UnitKind& kind, std::ostream* out) {
  *out << kind.name;
}

class FaultsAtEveryExchange : public EngineRunTest, public ::testing::WithParamInterface<UnitKind> {
 protected:
  void SetUp() override {
    EngineRunTest::SetUp();
    const UnitKind& kind = GetParam();
    if (kind.e4Config) std::ofstream(folder / "E4Config.txt") << kind.e4Config;
    unit = std::make_shared<vu::VirtualUnit>();
    unit->setType(kind.type, kind.version);
    unit->setFrameRate(500);
    if (kind.calibrated) {
      ASSERT_TRUE(tools::storeCameraCalibration(*unit, 5, 5, 5, "ideal"));
    }
    gServices.tellUser = [this](const std::string&) { ++told; };
    firstConfiguration = unit->storage().read(vu::StoredBlock::Configuration);
    ASSERT_TRUE(player.setCamera("ideal", kScreenW, kScreenH));
    player.attachTo(*unit);
  }

  // The directions of the reports of the unit's trace, up to the command that starts the
  // stream (after it, the frames).
  std::vector<std::string> startUpDirections() {
    std::vector<std::string> directions;
    for (const TracedReport& r : tracedReports(trace.string())) {
      directions.push_back(r.direction);
      if (r.direction == "out" && r.count == "01" && r.command == "72") break;  // 'r'
    }
    return directions;
  }

  bool startUp() {
    size_t running = log.count("\nSystem running ......\n");
    bus.plug(unit);
    controller->startHIDDeviceThread();
    return eventually([&] { return log.count("\nSystem running ......\n") > running; });
  }

  void endConnection() {
    controller->stopHidDeviceThread();
    if (unit->plugged()) bus.unplug(unit);
    mainThread.drain();
  }

  // Left presses of one tap at (x, y).
  size_t pressesOfATap(double x, double y) {
    recorder.clear();
    player.play(vu::PenSession().lift(4).tap(x, y).lift(8));
    EXPECT_TRUE(player.waitUntilIdle(20s));
    uint64_t until = unit->inputReportsDelivered() + 40;
    eventually([&] { return unit->inputReportsDelivered() >= until; });
    size_t presses = 0;
    for (const auto& line : recorder.lines())
      presses += line.rfind("click left down", 0) == 0 ? 1 : 0;
    return presses;
  }

  // A clean start-up with the unit keeping a trace of its reports from its first plug on, and
  // a tap: where start-ups can be cut (`cuts`), and what a tap gives (`clickOfACleanRun`: one
  // click where a calibrated unit is tapped, none without a calibration).
  void traceACleanStartUp() {
    trace = folder / "trace.txt";
    setenv("PENWISE_UNIT_TRACE", trace.c_str(), 1);
    bool started = startUp();
    unsetenv("PENWISE_UNIT_TRACE");
    ASSERT_TRUE(started);
    clickOfACleanRun = pressesOfATap(960, 540);
    EXPECT_EQ(clickOfACleanRun, GetParam().calibrated ? 1u : 0u);
    endConnection();
    cuts = cutPoints(startUpDirections());
    ASSERT_GT(cuts.size(), 5u) << "the trace holds no start-up";
    cuts = strided(cuts);
  }

  // Each cut start-up finds the unit as the traced one did: a unit provisioned from the
  // configuration file gets its blank block back, so that it is provisioned again.
  void asAtTheTracedStartUp() {
    ASSERT_TRUE(unit->storage().write(vu::StoredBlock::Configuration, firstConfiguration));
  }

  fs::path trace;
  std::vector<uint64_t> cuts;
  size_t clickOfACleanRun = 0;
  std::vector<uint8_t> firstConfiguration;
  std::atomic<int> told{0};  // what the user was told of the unit, from the tracking thread
};

TEST_P(FaultsAtEveryExchange, AnUnplugAfterAnyCommandEndsCleanlyAndTheReplugPoints) {
  const UnitKind& kind = GetParam();
  ASSERT_NO_FATAL_FAILURE(traceACleanStartUp());
  // Without a calibration the user is told, once per start-up.
  const int toldPerStartUp = kind.calibrated ? 0 : 1;
  EXPECT_EQ(told.exchange(0), toldPerStartUp);

  for (uint64_t cut : cuts) {
    SCOPED_TRACE("unplugged after output report " + std::to_string(cut));
    asAtTheTracedStartUp();
    unit->unplugAfterOutputReports(cut);
    bus.plug(unit);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return !unit->plugged(); }));
    ASSERT_TRUE(eventually([] {
      return !gConnection.hidReportThreadHasStart.load() && !gConnection.DataThreadIsRunning.load();
    }));
    EXPECT_EQ(gConnection.pphidDeviceInterface.load(), nullptr);
    EXPECT_EQ(gConnection.connect.load(), 0u);
    EXPECT_FALSE(gConnection.exitHidReportThread.load());
    EXPECT_EQ(gCalibration.InCalibB.load(), 0);
    EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
    EXPECT_EQ(gCalibration.gotoNextCalibratePos.load(), 0);
    mainThread.drain();

    unit->unplugAfterOutputReports(0);
    told = 0;
    ASSERT_TRUE(startUp());
    EXPECT_EQ(pressesOfATap(960, 540), clickOfACleanRun);
    EXPECT_EQ(told.load(), toldPerStartUp);
    endConnection();
  }
}

// The connection is asked to end at any exchange, as a screen change, a wake from sleep or a
// user switch ask it, with the unit still plugged in. Only pulling the unit out resets it, so
// the host must not leave it inside a command: the next start-up's commands would be taken as
// the rest. The connection then starts again and points.
TEST_P(FaultsAtEveryExchange, ARestartAfterAnyCommandLeavesTheUnitReadyForTheNextStartUp) {
  ASSERT_NO_FATAL_FAILURE(traceACleanStartUp());

  for (uint64_t cut : cuts) {
    SCOPED_TRACE("restarted after output report " + std::to_string(cut));
    // The unit only says when; the stop is asked from outside the send, as the main thread
    // asks it.
    asAtTheTracedStartUp();
    bus.plug(unit);
    std::atomic<bool> reached{false};
    unit->setSelfUnplug([&reached] { reached = true; });
    unit->unplugAfterOutputReports(cut);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return reached.load(); }));
    controller->requestStopHidDeviceThread();
    ASSERT_TRUE(eventually([&] { return controller->deviceThreadsIdle(); }));
    unit->setSelfUnplug(nullptr);
    EXPECT_FALSE(unit->insideCommand());

    size_t running = log.count("\nSystem running ......\n");
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") > running; }));
    EXPECT_EQ(pressesOfATap(960, 540), clickOfACleanRun);
    // Pulled out between cuts, so that each starts from a unit that was just plugged in.
    endConnection();
  }
}

INSTANTIATE_TEST_SUITE_P(StartUps, FaultsAtEveryExchange,
                         ::testing::Values(UnitKind{"AxCalibrated", 0x21, 0, true, nullptr},
                                           UnitKind{"DxFromConfigurationFile", 0x31, 2, true,
                                                    "1 2 3 4 5 6 7 8 9 a 5 10 8\n"},
                                           UnitKind{"DxUncalibrated", 0x31, 2, false, nullptr}),
                         [](const ::testing::TestParamInfo<UnitKind>& info) {
                           return std::string(info.param.name);
                         });

// A tap made just before the unit is pulled out, while the machines still hold it back (the
// gesture machine waits to tell it from a triple tap), is not clicked after the replug, at its
// old place and long after it was made.
TEST_F(EngineRunTest, ATapHeldBackWhenTheUnitIsPulledIsNotClickedAfterTheReplug) {
  // Slow frames, so that the unit falls silent before the machine has decided on the tap.
  unit->setFrameRate(50);
  start("ideal", "ideal");  // the default settings: the triple-tap machine
  player.play(vu::PenSession().tap(700, 400));
  ASSERT_TRUE(player.waitUntilIdle(20s));
  unit->setSilent(true);
  ASSERT_TRUE(eventually([&] { return log.count("-> H0") >= 1; }));
  bus.unplug(unit);
  ASSERT_TRUE(eventually([&] { return controller->deviceThreadsIdle(); }));
  unit->setSilent(false);
  recorder.clear();

  size_t running = log.count("\nSystem running ......\n");
  bus.plug(unit);
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") > running; }));
  player.play(vu::PenSession().lift(10).tap(960, 540).lift(10));
  ASSERT_TRUE(player.waitUntilIdle(20s));
  uint64_t until = unit->inputReportsDelivered() + 20;
  eventually([&] { return unit->inputReportsDelivered() >= until; });
  std::vector<std::string> presses;
  for (const auto& line : recorder.lines())
    if (line.rfind("click left down", 0) == 0) presses.push_back(line);
  ASSERT_EQ(presses.size(), 1u) << ::testing::PrintToString(recorder.lines());
  EXPECT_EQ(presses[0], "click left down 960 540");
}

}  // namespace
}  // namespace penwise::test
