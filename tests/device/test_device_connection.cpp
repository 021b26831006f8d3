// The two device threads of a connection against the virtual unit: start, stop, unplug, the
// type probe and Hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that other threads make true; a generous bound turns a hang into a
// failure instead of a stuck suite.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

bool allFlagsClear() {
  auto& c = gConnection;
  return !c.hidReportThreadHasStart && !c.exitHidReportThread && !c.DataThreadIsRunning &&
         c.pphidDeviceInterface == nullptr;
}

class ConnectionTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    controller = SlateHIDController::sharedHIDController();
    // The connection alone: a tracking thread that only keeps the queue empty.
    controller->setTrackingBody([] {
      waitForInterface();
      for (uint8_t byte;;) HReadWait(&byte, 1);
    });
  }
  void TearDown() override {
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    DeviceTest::TearDown();
  }

  // A tracking body that runs `work` once the interface is there, then waits for bytes that
  // never come, as the tracking loop does between frames.
  void runOnTrackingThread(std::function<void()> work) {
    controller->setTrackingBody([work = std::move(work)] {
      waitForInterface();
      work();
      for (uint8_t byte;;) HReadWait(&byte, 1);
    });
  }

  SlateHIDController* controller = nullptr;
};

TEST_F(ConnectionTest, StartOpensTheUnitAndStopEndsBothThreads) {
  bus.plug(unit);
  platform::DiagCapture log;
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually([&] { return controller->isReportThreadLaunched(); }));

  controller->startHIDDeviceThread();  // a connection runs: nothing more happens
  EXPECT_EQ(log.count("=== create pphidDeviceInterface sucess. ==="), 1u);

  controller->stopHidDeviceThread();
  EXPECT_TRUE(allFlagsClear());
  EXPECT_EQ(log.count("Close result = 0\n"), 1u);
  EXPECT_EQ(log.count("start HID Device Thread disconnected=0"), 2u);
}

// The light handling pauses for seconds on the tracking thread; a stop, a removal or a replug
// must not wait for such a pause to run out. Here the pause would last 20 s of real time.
TEST_F(ConnectionTest, AStopOrARemovalCutsTheTrackingThreadsPauseShort) {
  struct Case {
    const char* name;
    bool byRemoval;
  };
  for (const Case& c : {Case{"a stop", false}, Case{"a removal", true}}) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> pausing{false};
    runOnTrackingThread([&] {
      pausing = true;
      platform::sleepMs(1e6);
    });
    bus.plug(unit);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return pausing.load(); }));
    if (c.byRemoval) bus.unplug(unit);
    auto stopped = std::async(std::launch::async, [&] { controller->stopHidDeviceThread(); });
    // Bounded so that the old behaviour fails instead of holding the suite for 20 s.
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(allFlagsClear());
    if (!c.byRemoval) bus.unplug(unit);
  }
}

TEST_F(ConnectionTest, StopWithoutConnectionReturnsAtOnce) {
  controller->stopHidDeviceThread();
  EXPECT_FALSE(gConnection.hidReportThreadHasStart);
  EXPECT_FALSE(gConnection.DataThreadIsRunning);
}

TEST_F(ConnectionTest, NoMatchingUnitEndsBothThreadsWithoutAStop) {
  auto stranger = std::make_shared<vu::VirtualUnit>(
      vu::UnitIdentity{.productId = static_cast<uint16_t>(wire::kProductId + 1)});
  bus.plug(stranger);
  platform::DiagCapture log;
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually(allFlagsClear));
  EXPECT_EQ(log.count("pphidDeviceInterface = 0, handleHIDReportThread exit.\n"), 1u);
  EXPECT_NE(log.text().find(" result = 0.\n"), std::string::npos);
  EXPECT_TRUE(stranger->outputReports().empty());

  // A later start makes a fresh pair that finds the unit.
  bus.plug(unit);
  controller->startHIDDeviceThread();
  EXPECT_TRUE(eventually([&] { return controller->isReportThreadLaunched(); }));
}

TEST_F(ConnectionTest, WithTwoUnitsTheLastEnumeratedIsUsed) {
  auto first = std::make_shared<vu::VirtualUnit>();
  bus.plug(first);
  bus.plug(unit);
  std::promise<int> probed;
  runOnTrackingThread([&] {
    UnitType read;
    probed.set_value(CheckAXType(read));
  });
  controller->startHIDDeviceThread();
  ASSERT_EQ(probed.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first->outputReports().empty());
  EXPECT_FALSE(unit->outputReports().empty());
}

TEST_F(ConnectionTest, TypeProbeChecksTheComplements) {
  struct Case {
    const char* name;
    std::array<uint8_t, 4> reply;
    int result, type, version;
  };
  const Case cases[] = {
      {"valid DX reply", {0x31, 0x02, 0xCE, 0xFD}, 1, 0x31, 2},
      {"valid AX reply", {0x2F, 0x07, 0xD0, 0xF8}, 1, 0x2F, 7},
      {"broken type complement", {0x31, 0x02, 0xCF, 0xFD}, 0, -1, -1},
      {"broken version complement", {0x31, 0x02, 0xCE, 0xFC}, 0, -1, -1},
  };
  bus.plug(unit);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitType read{-1, -1};
    unit->setTypeReplyOverride(c.reply);
    unit->clearOutputReports();
    platform::DiagCapture log;
    std::promise<int> probed;
    runOnTrackingThread([&] { probed.set_value(CheckAXType(read)); });
    controller->startHIDDeviceThread();
    auto done = probed.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), c.result);
    controller->stopHidDeviceThread();
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.version, c.version);
    // 'p' to quiet the unit, then 'T'.
    auto sent = unit->outputReports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (vu::ReportBytes{1, 'p', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1], (vu::ReportBytes{1, 'T', 0, 0, 0, 0, 0, 0}));
    char readLine[64];
    std::snprintf(readLine, sizeof readLine, "read 4: %2x %2x %2x %2x\nRead 4. ", c.reply[0],
                  c.reply[1], c.reply[2], c.reply[3]);
    EXPECT_EQ(log.count(readLine), 1u);
    EXPECT_EQ(log.count("Type="), c.result == 1 ? 1u : 0u);
  }
  EXPECT_FALSE(isDXUnit(0x2F));
  EXPECT_TRUE(isDXUnit(0x30));
}

TEST_F(ConnectionTest, UnplugWhileTheTypeProbeWaitsEndsBothThreads) {
  unit->setSilent(true);
  bus.plug(unit);
  platform::DiagCapture log;
  std::atomic<bool> returned{false};
  runOnTrackingThread([&] {
    UnitType read;
    CheckAXType(read);
    returned = true;
  });
  controller->startHIDDeviceThread();
  // The silent unit keeps the probe waiting, and the wait says so at its cadence.
  ASSERT_TRUE(eventually([&] { return log.count("Wait for HID data. ") >= 2; }));
  bus.unplug(unit);
  ASSERT_TRUE(eventually(allFlagsClear));
  EXPECT_FALSE(returned);  // the probe was abandoned, not finished
  EXPECT_EQ(log.count("the hid device has removed from this computer.\n"), 1u);
  EXPECT_EQ(log.count("Type="), 0u);
}

TEST_F(ConnectionTest, ASwitchedOutUserLosesTheUnitsReports) {
  bus.plug(unit);
  // A body that never reads: whatever reaches the queue stays there.
  controller->setTrackingBody([] {
    waitForInterface();
    while (gConnection.pphidDeviceInterface) platform::sleepMs(5);
  });
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually([&] { return controller->isReportThreadLaunched(); }));
  controller->setUserState(true);
  unit->reply(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7});
  ASSERT_TRUE(eventually([&] { return unit->inputReportsDelivered() == 2; }));
  controller->setUserState(false);
  unit->reply(std::vector<uint8_t>{8, 9});
  ASSERT_TRUE(eventually([&] { return gReportChannel.IBuff_n == 2; }));
  EXPECT_EQ(gReportChannel.I_Buff[0], 8);  // the earlier reports never arrived
}

TEST_F(ConnectionTest, AUnitPluggedStraightBackInIsOpenedAgain) {
  bus.plug(unit);
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually([&] { return controller->isReportThreadLaunched(); }));
  bus.unplug(unit);
  ASSERT_TRUE(eventually([&] { return !controller->isReportThreadLaunched(); }));
  bus.plug(unit);
  controller->startHIDDeviceThread();  // while the old connection still winds down
  EXPECT_TRUE(eventually([&] { return controller->isReportThreadLaunched(); }));
}

TEST_F(ConnectionTest, HoldAgainstASilentUnitPausesOnceAndReturns) {
  bus.plug(unit);
  std::mutex lock;
  std::vector<double> pauses;
  std::promise<void> held;
  runOnTrackingThread([&] {
    platform::setSleepObserver([&](double ms) {
      std::lock_guard guard(lock);
      pauses.push_back(ms);
    });
    Hold();
    platform::setSleepObserver({});
    held.set_value();
  });
  platform::DiagCapture log;
  controller->startHIDDeviceThread();
  ASSERT_EQ(held.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard guard(lock);
  EXPECT_EQ(pauses, std::vector<double>{500});
  EXPECT_EQ(log.count("<Hold send p-70 success\n"), 1u);
  EXPECT_NE(log.text().find("Hlod>\n"), std::string::npos);
}

TEST_F(ConnectionTest, HoldWaitsWhileBytesTrickleIn) {
  // A real time scale: the trickle's 50 ms gaps must stay well inside Hold's 200 ms pauses.
  platform::setTimeScale(1.0);
  bus.plug(unit);
  std::promise<double> held;
  runOnTrackingThread([&] {
    unit->reply(std::vector<uint8_t>{0xFF});  // one byte is already there
    while (gReportChannel.IBuff_n == 0) platform::sleepMs(1);
    for (int i = 1; i <= 3; ++i) unit->sendLater(50.0 * i, {0xFF});
    double start = platform::monotonicMs();
    holdUntilQuiet();
    held.set_value(platform::monotonicMs() - start);
  });
  controller->startHIDDeviceThread();
  auto done = held.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // Four bytes, each followed by a 200 ms pause; the unit sent the last one at 150 ms.
  EXPECT_GE(done.get(), 4 * 200.0);
  EXPECT_EQ(unit->inputReportsDelivered(), 4u);
  EXPECT_EQ(gReportChannel.IBuff_n, 0);
}

TEST_F(ConnectionTest, TraceRecordsEveryReportBothWays) {
  std::string path = ::testing::TempDir() + "unit_trace.txt";
  std::remove(path.c_str());
  setenv("PENWISE_UNIT_TRACE", path.c_str(), 1);
  auto traced = std::make_shared<vu::VirtualUnit>();
  bus.plug(traced);
  unsetenv("PENWISE_UNIT_TRACE");
  std::promise<void> probed;
  runOnTrackingThread([&] {
    UnitType read;
    CheckAXType(read);
    probed.set_value();
  });
  controller->startHIDDeviceThread();
  ASSERT_EQ(probed.get_future().wait_for(10s), std::future_status::ready);

  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex shape(R"(\d+\.\d{3} (in|out)( [0-9a-f]{2}){8})");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
  EXPECT_NE(lines[0].find(" out 01 70 00 00 00 00 00 00"), std::string::npos);
  EXPECT_NE(lines[1].find(" out 01 54 00 00 00 00 00 00"), std::string::npos);
  EXPECT_NE(lines[2].find(" in 31 02 ce fd 00 00 04 00"), std::string::npos);
  EXPECT_LE(std::stod(lines[0]), std::stod(lines[1]));
  EXPECT_LE(std::stod(lines[1]), std::stod(lines[2]));
}

// Plug, unplug, start and stop in random order with random timing: whatever happens, no two
// tracking threads read the queue together, nothing hangs, and everything ends clear.
TEST_F(ConnectionTest, RandomPlugUnplugStartStopAlwaysEndsClear) {
  std::atomic<int> readers{0};
  std::atomic<int> mostReaders{0};
  unit->setFrameRate(500);
  controller->setTrackingBody([&] {
    struct Reader {
      std::atomic<int>& n;
      std::atomic<int>& most;
      explicit Reader(std::atomic<int>& count, std::atomic<int>& peak) : n(count), most(peak) {
        int now = ++n;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
      }
      ~Reader() { --n; }
    } reader(readers, mostReaders);
    waitForInterface();
    UnitType read;
    if (!CheckAXType(read)) return;
    penwise::Run();
    for (uint8_t byte;;) HReadWait(&byte, 1);
  });

  std::mt19937 random(20261216);
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto steps = std::async(std::launch::async, [&, seed = random()] {
      std::mt19937 r(seed);
      for (int step = 0; step < 6; ++step) {
        switch (r() % 4) {
          case 0:
            bus.plug(unit);
            break;
          case 1:
            bus.unplug(unit);
            break;
          case 2:
            controller->startHIDDeviceThread();
            break;
          case 3:
            controller->stopHidDeviceThread();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 15000));
      }
      bus.unplug(unit);
      controller->stopHidDeviceThread();
    });
    // The watchdog: a run that does not end in time is a hang.
    if (steps.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "a start/stop sequence hung";
      std::abort();
    }
    ASSERT_TRUE(allFlagsClear());
    ASSERT_EQ(readers, 0);
  }
  EXPECT_EQ(mostReaders, 1);
}

}  // namespace
}  // namespace penwise::test
