// The presence watcher against the virtual bus: arrivals and removals reach the main thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "device_fixture.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

// Runs the presence watcher on a thread of its own against the virtual bus. Each
// "HIDAddedOrRemoved" notification appends to `seen` while the test pumps `mainThread`, so
// messages arrive only inside messages() or another runUntil().
class PresenceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gPresence.slHidController = SlateHIDController::sharedHIDController();
    // The flag is read when the observer runs, not when the bus changed, so the tests wait for
    // each message before the next plug or unplug.
    center.addObserver("HIDAddedOrRemoved", [this] { seen.push_back(gPresence.hasHIDDevice); });
  }
  void TearDown() override {
    // Joinable only if startWatcher() ran; two tests run threads of their own. A std::thread
    // destroyed while still joinable would terminate the program.
    if (watcher.joinable()) {
      stopPresenceWatcher();
      watcher.join();
    }
    DeviceTest::TearDown();
  }

  void startWatcher() {
    watcher = std::thread(detectSLHidDevice);
    ASSERT_TRUE(mainThread.runUntil([&] { return log.count("Starting run loop.\n") == 1; }, 10s));
  }
  // Runs the main thread until `count` messages have been seen in all.
  bool messages(size_t count) {
    // runUntil() stops at `count` or more, so the equality is what rejects a surplus message.
    return mainThread.runUntil([&] { return seen.size() >= count; }, 10s) && seen.size() == count;
  }

  platform::DiagCapture log;
  std::vector<bool> seen;  // hasHIDDevice as each "HIDAddedOrRemoved" found it
  std::thread watcher;
};

TEST_F(PresenceTest, UnitPresentAtStartIsReportedOnceThenRemovalThenArrival) {
  bus.plug(unit);
  startWatcher();
  ASSERT_TRUE(messages(1));
  bus.unplug(unit);
  ASSERT_TRUE(messages(2));
  bus.plug(unit);
  ASSERT_TRUE(messages(3));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  // One for the unit found at the start, one for its return.
  EXPECT_EQ(log.count(" added.\n"), 2u);
  EXPECT_EQ(log.count(" removed.\n"), 1u);
  EXPECT_NE(log.text().find("Location ID: 0x14100000\n"), std::string::npos);
  EXPECT_NE(log.text().find("It was at location: 0x14100000\n"), std::string::npos);
}

TEST_F(PresenceTest, OtherUnitsProduceNoMessage) {
  // Differs from the expected unit by its product ID, one higher.
  auto stranger = std::make_shared<vu::VirtualUnit>(
      vu::UnitIdentity{.productId = static_cast<uint16_t>(wire::kProductId + 1)});
  bus.plug(stranger);
  startWatcher();
  bus.plug(unit);
  ASSERT_TRUE(messages(1));
  EXPECT_EQ(log.count(" added.\n"), 1u);
  // The stranger leaves first, so a message wrongly sent for it would make `seen` differ.
  bus.unplug(stranger);
  bus.unplug(unit);
  ASSERT_TRUE(messages(2));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.count(" removed.\n"), 1u);
}

// The location is only a number in the log: a unit whose place it cannot hold is still the unit.
TEST_F(PresenceTest, AUnitWhoseLocationCannotBeHeldIsLoggedAndTaken) {
  auto unplaceable = std::make_shared<vu::VirtualUnit>(
      vu::UnitIdentity{.locationId = 0x01100000, .locationError = -ERANGE});
  startWatcher();
  bus.plug(unplaceable);
  ASSERT_TRUE(messages(1));
  // ERANGE is 34, and -34 as 32-bit hex is ffffffde. The location is printed without its leading
  // zero.
  EXPECT_EQ(log.count("GetLocationID returned ffffffde\nLocation ID: 0x1100000\n"), 1u);
  bus.unplug(unplaceable);
  ASSERT_TRUE(messages(2));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.count("It was at location: 0x1100000\n"), 1u);
}

TEST_F(PresenceTest, FailedSetUpEndsTheWatcherWithItsLine) {
  bus.failOpen(5);
  // The join returns without stopPresenceWatcher() because the failed open ends the function by
  // itself; -5 is logged as fffffffb.
  std::thread(detectSLHidDevice).join();
  EXPECT_EQ(log.count("ERR: Couldn't create a master IOKit Port(fffffffb)\n"), 1u);
  EXPECT_EQ(log.count("Starting run loop."), 0u);
}

TEST_F(PresenceTest, InterruptSignalEndsTheProcessWithStatusZero) {
  // The threadsafe style runs the test program anew for the child, which matters because the
  // statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Death by the signal itself would not count as an exit with code 0. The signal is raised only
  // after the run loop line is logged.
  EXPECT_EXIT(
      {
        std::thread watching(detectSLHidDevice);
        mainThread.runUntil([&] { return log.count("Starting run loop.\n") == 1; }, 10s);
        std::raise(SIGINT);
        watching.join();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace penwise::test
