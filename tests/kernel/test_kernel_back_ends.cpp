// The hidraw, udev and uinput back ends against a kernel stand-in, and what the kernel does to
// them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "kernel_stand_in.h"
#include "platform/access_problem.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/linux/hidraw.h"
#include "platform/linux/udev_hotplug.h"
#include "platform/linux/uinput_events.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/wire.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
using platform::linux_::HidrawService;
using platform::linux_::UdevHotplug;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 10s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = KernelStandIn::unavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    platform::setTimeScale(0.02);
    kernel = std::make_unique<KernelStandIn>();
  }
  void TearDown() override { kernel.reset(); }

  // The unit's interface as the report thread finds and opens it.
  std::unique_ptr<platform::HidInterface> openUnit() {
    std::vector<platform::HidDeviceInfo> found;
    EXPECT_EQ(hidraw.matching(wire::kUsagePage, wire::kUsage, found), 0);
    if (found.size() != 1) {
      ADD_FAILURE() << found.size() << " units found";
      return nullptr;
    }
    auto iface = hidraw.createInterface(found[0]);
    if (!iface || iface->open() != 0) {
      ADD_FAILURE() << "the unit's node cannot be opened";
      return nullptr;
    }
    return iface;
  }

  std::unique_ptr<KernelStandIn> kernel;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  HidrawService hidraw;
};

TEST_F(KernelTest, HidrawFindsTheUnitThroughItsNodeAndDescriptor) {
  kernel->plug(unit);
  std::vector<platform::HidDeviceInfo> found;
  ASSERT_EQ(hidraw.matching(wire::kUsagePage, wire::kUsage, found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, kernel->hidrawNode());
  EXPECT_EQ(found[0].vendorId, wire::kVendorId);
  EXPECT_EQ(found[0].productId, wire::kProductId);
  // What a recording of the unit names it by, asked of the node as of a real one.
  EXPECT_EQ(found[0].name, unit->identity().name);
  EXPECT_EQ(found[0].physicalPath, "usb-0000:00:14.0-4/input0");
  // Another usage is not the unit's interface.
  ASSERT_EQ(hidraw.matching(wire::kUsagePage, wire::kUsage + 1, found), 0);
  EXPECT_TRUE(found.empty());
}

TEST_F(KernelTest, InputReportsArriveOneByOneAndOutputReportsReachTheUnit) {
  kernel->plug(unit);
  auto iface = openUnit();
  ASSERT_NE(iface, nullptr);
  // Eight bytes become two reports: six payload bytes, then two.
  unit->reply(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  platform::Report report{};
  ASSERT_EQ(iface->waitReport(report, 5s), platform::ReportWait::Report);
  EXPECT_EQ(report[0], 1);
  EXPECT_EQ(report[5], 6);
  EXPECT_EQ(report[6], 6);
  ASSERT_EQ(iface->waitReport(report, 5s), platform::ReportWait::Report);
  EXPECT_EQ(report[0], 7);
  EXPECT_EQ(report[1], 8);
  EXPECT_EQ(report[6], 2);
  // Nothing more is pending: the wait times out instead of reading a stale byte.
  EXPECT_EQ(iface->waitReport(report, 50ms), platform::ReportWait::Timeout);

  const platform::Report command = {3, 'a', 'b', 'c', 0, 0, 0, 0};
  ASSERT_EQ(iface->setOutputReport(command, 20ms), 0);
  auto received = unit->outputReports();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (vu::ReportBytes{3, 'a', 'b', 'c', 0, 0, 0, 0}));
}

TEST_F(KernelTest, AnUnpluggedNodeReportsRemovalAndRefusesReports) {
  kernel->plug(unit);
  auto iface = openUnit();
  ASSERT_NE(iface, nullptr);
  auto waiting = std::async(std::launch::async, [&] {
    platform::Report report{};
    return iface->waitReport(report, 10s);
  });
  std::this_thread::sleep_for(20ms);
  kernel->unplug();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), platform::ReportWait::Removed);
  platform::Report report{};
  EXPECT_EQ(iface->waitReport(report, 10s), platform::ReportWait::Removed);
  const platform::Report command = {1, 'r', 0, 0, 0, 0, 0, 0};
  EXPECT_LT(iface->setOutputReport(command, 20ms), 0);
  EXPECT_EQ(iface->close(), 0);
}

TEST_F(KernelTest, UinputDeviceIsAnAbsolutePointerAndItsEventsAreRecorded) {
  platform::linux_::UinputEventService events(nullptr);
  uint32_t handle = events.open();
  ASSERT_NE(handle, 0u);
  events.postEvent(handle, platform::kLeftButtonDown, 0);
  events.postEvent(handle, platform::kLeftButtonUp, 0);
  events.close(handle);
  auto devices = kernel->uinputDevices();
  ASSERT_EQ(devices.size(), 1u);
  const auto& d = devices[0];
  EXPECT_EQ(d.name, platform::linux_::kPointerDeviceName);
  EXPECT_TRUE(d.created);
  EXPECT_TRUE(d.destroyed);
  EXPECT_EQ(d.absX.maximum, platform::linux_::kAbsoluteMax);
  EXPECT_EQ(d.absY.maximum, platform::linux_::kAbsoluteMax);
  ASSERT_EQ(d.events.size(), 4u);
  EXPECT_EQ(d.events[0].type, EV_KEY);
  EXPECT_EQ(d.events[0].code, BTN_LEFT);
  EXPECT_EQ(d.events[0].value, 1);
  EXPECT_EQ(d.events[1].type, EV_SYN);
  EXPECT_EQ(d.events[2].value, 0);
}

// The kernel lets a descriptor set up a new device after destroying its first: whatever it
// sends afterwards belongs to the new one. (umockdev may also give a later open() the client of
// a closed one, which the stand-in meets the same way.)
TEST_F(KernelTest, ADescriptorMakesANewDeviceAfterDestroyingItsFirst) {
  int fd = ::open("/dev/uinput", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  auto makeAndSend = [&](const char* name, int value) {
    uinput_setup setup{};
    std::snprintf(setup.name, sizeof setup.name, "%s", name);
    ASSERT_EQ(::ioctl(fd, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(::ioctl(fd, UI_SET_KEYBIT, BTN_LEFT), 0);
    ASSERT_EQ(::ioctl(fd, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(::ioctl(fd, UI_DEV_CREATE), 0);
    input_event event{};
    event.type = EV_KEY;
    event.code = BTN_LEFT;
    event.value = value;
    ASSERT_EQ(::write(fd, &event, sizeof event), static_cast<ssize_t>(sizeof event))
        << std::strerror(errno);
    ASSERT_EQ(::ioctl(fd, UI_DEV_DESTROY), 0);
  };
  makeAndSend("first", 1);
  makeAndSend("second", 0);
  ::close(fd);
  auto devices = kernel->uinputDevices();
  ASSERT_EQ(devices.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(devices[i].name, i == 0 ? "first" : "second");
    EXPECT_TRUE(devices[i].created && devices[i].destroyed);
    ASSERT_EQ(devices[i].events.size(), 1u);
    EXPECT_EQ(devices[i].events[0].value, i == 0 ? 1 : 0);
  }
}

TEST_F(KernelTest, ASendGivesUpAtItsTimeOutWhileTheUnitTakesNoReport) {
  kernel->plug(unit);
  auto iface = openUnit();
  ASSERT_NE(iface, nullptr);
  kernel->wedgeWrites(true);
  const platform::Report command = {1, 'Z', 0, 0, 0, 0, 0, 0};
  auto first =
      std::async(std::launch::async, [&] { return iface->setOutputReport(command, 20ms); });
  bool returned = first.wait_for(5s) == std::future_status::ready;
  if (!returned) kernel->wedgeWrites(false);  // lets the stuck send end before the failure
  ASSERT_TRUE(returned) << "the send waited for the unit beyond its time-out";
  EXPECT_EQ(first.get(), -ETIMEDOUT);
  // The writer is still held by the first report: the next send gives up as well.
  EXPECT_EQ(iface->setOutputReport(command, 20ms), -ETIMEDOUT);
  EXPECT_EQ(kernel->writesHeld(), 1u);
  // Once the unit takes reports again, the held one goes through and sends work.
  kernel->wedgeWrites(false);
  EXPECT_TRUE(eventually([&] { return iface->setOutputReport(command, 20ms) == 0; }));
  EXPECT_EQ(unit->outputReports().size(), 2u);
}

TEST_F(KernelTest, ClosingDoesNotWaitForASendStuckInTheKernel) {
  kernel->plug(unit);
  auto iface = openUnit();
  ASSERT_NE(iface, nullptr);
  kernel->wedgeWrites(true);
  const platform::Report command = {1, 'Z', 0, 0, 0, 0, 0, 0};
  auto closing = std::async(std::launch::async, [&] {
    int sent = iface->setOutputReport(command, 20ms);
    return sent == -ETIMEDOUT ? iface->close() : sent;
  });
  bool returned = closing.wait_for(5s) == std::future_status::ready;
  if (!returned) kernel->wedgeWrites(false);
  ASSERT_TRUE(returned);
  EXPECT_EQ(closing.get(), 0);
  EXPECT_EQ(iface->setOutputReport(command, 20ms), -EBADF);
  // The stuck write fails with the unplug, as the kernel fails it, and the node closes then.
  kernel->unplug();
  EXPECT_EQ(kernel->writesHeld(), 0u);
}

// Runs one connection's threads on the unit's node, as the driver does.
class KernelConnectionTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    if (IsSkipped()) return;
    installTrackingLoop();
    resetReportChannelForTest();
    resetDeviceConnectionForTest();
    userDidSwitchOut = false;
    gServices = {};
    gServices.hid = &hidraw;
    gServices.mainThread = &mainThread;
    gServices.notifications = &center;
    controller = SlateHIDController::sharedHIDController();
    controller->setTrackingBody([] {
      waitForInterface();
      sendCmd('Z');  // a command the unit ignores
      for (uint8_t byte;;) HReadWait(&byte, 1);
    });
  }
  void TearDown() override {
    if (controller) {
      kernel->wedgeWrites(false);
      controller->stopHidDeviceThread();
      controller->setTrackingBody(nullptr);
    }
    gServices = {};
    KernelTest::TearDown();
  }

  static bool allFlagsClear() {
    auto& c = gConnection;
    return !c.hidReportThreadHasStart && !c.exitHidReportThread && !c.DataThreadIsRunning &&
           c.pphidDeviceInterface == nullptr;
  }

  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  SlateHIDController* controller = nullptr;
};

// The kernel says "gone" in two ways: a read that fails with EIO while reports were pending, and
// poll()'s hang-up on an idle node. Either ends the connection once.
TEST_F(KernelConnectionTest, AnUnplugEndsTheConnectionOnceAndCleanly) {
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "streaming" : "idle");
    platform::DiagCapture log;
    const uint64_t writes = kernel->writesTaken();
    const uint64_t reads = kernel->readsServed();
    kernel->plug(unit);
    controller->startHIDDeviceThread();
    ASSERT_TRUE(eventually([&] { return kernel->writesTaken() > writes; }));
    if (streaming) {
      unit->setStreaming(true);
      ASSERT_TRUE(eventually([&] { return kernel->readsServed() > reads; }));
    }
    kernel->unplug();
    ASSERT_TRUE(eventually(allFlagsClear));
    EXPECT_EQ(log.count("the hid device has removed from this computer.\n"), 1u);
    EXPECT_EQ(log.count("Close result = 0\n"), 1u);
  }
}

TEST_F(KernelConnectionTest, AStopEndsAConnectionWhoseUnitTakesNoReport) {
  kernel->wedgeWrites(true);
  kernel->plug(unit);
  controller->startHIDDeviceThread();
  ASSERT_TRUE(eventually([&] { return kernel->writesHeld() == 1; }));
  auto stopping = std::async(std::launch::async, [&] { controller->stopHidDeviceThread(); });
  bool returned = stopping.wait_for(10s) == std::future_status::ready;
  if (!returned) kernel->wedgeWrites(false);
  ASSERT_TRUE(returned) << "the stop waited for the unit";
  EXPECT_TRUE(allFlagsClear());
}

// Root reads and writes whatever the mode bits say; a thread that sheds the capabilities that
// allow it is refused as a user at the seat is before udev has given the node to them.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutFileAccessOverride() {
    if (changed_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool changed_ = false;
};

TEST_F(KernelTest, ANodeWhoseAccessComesAMomentLaterIsWaitedFor) {
  std::vector<std::string> problems;
  platform::resetAccessProblemsForTest();
  platform::setAccessProblemHandler([&](const std::string& text) { problems.push_back(text); });
  // Real time: udev's rule and the seat's access list do not follow the time scale.
  platform::setTimeScale(1);
  kernel->plug(unit, {}, /*accessLater=*/true);
  std::thread udev([&] {
    std::this_thread::sleep_for(300ms);
    kernel->grantAccess();
  });
  std::vector<platform::HidDeviceInfo> found;
  {
    WithoutFileAccessOverride asAUser;
    EXPECT_EQ(hidraw.matching(wire::kUsagePage, wire::kUsage, found), 0);
  }
  udev.join();
  platform::setTimeScale(0.02);
  platform::setAccessProblemHandler(nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, kernel->hidrawNode());
  EXPECT_TRUE(problems.empty());
}

TEST_F(KernelTest, ANodeThatStaysRefusedIsToldToTheUserOnce) {
  std::vector<std::string> problems;
  platform::resetAccessProblemsForTest();
  platform::setAccessProblemHandler([&](const std::string& text) { problems.push_back(text); });
  kernel->plug(unit, {}, /*accessLater=*/true);
  std::vector<platform::HidDeviceInfo> found;
  {
    WithoutFileAccessOverride asAUser;
    EXPECT_EQ(hidraw.matching(wire::kUsagePage, wire::kUsage, found), 0);
  }
  platform::setAccessProblemHandler(nullptr);
  EXPECT_TRUE(found.empty());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(kernel->hidrawNode()), std::string::npos);
}

// The presence watcher on the udev monitor, wherever the unit is plugged in.
TEST_F(KernelTest, AUnitOnAnyPortAndHubDepthIsReported) {
  const struct {
    const char* ports;
    const char* location;
  } places[] = {
      {"4", "Location ID: 0x1400000\n"},
      {"1.2.3.4.5.6", "Location ID: 0x1123456\n"},
      {"1.2.3.4.5.6.7", "Location ID: 0x1123456\n"},  // a seventh hub level
      {"16", "Location ID: 0x1000000\n"},             // a port above 15
      {"2.19.3", "Location ID: 0x1200000\n"},
  };
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  UdevHotplug udev;
  gServices = {};
  gServices.hotplug = &udev;
  gServices.mainThread = &mainThread;
  gServices.notifications = &center;
  resetPresenceWatcherForTest();
  gPresence.slHidController = SlateHIDController::sharedHIDController();
  std::vector<bool> seen;
  center.addObserver("HIDAddedOrRemoved", [&] { seen.push_back(gPresence.hasHIDDevice); });
  platform::DiagCapture log;
  std::thread watcher(detectSLHidDevice);
  ASSERT_TRUE(mainThread.runUntil([&] { return log.count("Starting run loop.\n") == 1; }, 10s));
  std::vector<bool> expected;
  for (const auto& place : places) {
    SCOPED_TRACE(place.ports);
    kernel->plug(unit, {.bus = 1, .ports = place.ports});
    expected.push_back(true);
    EXPECT_TRUE(mainThread.runUntil([&] { return seen.size() == expected.size(); }, 10s));
    EXPECT_EQ(log.count(place.location), 1u);
    kernel->unplug();
    expected.push_back(false);
    EXPECT_TRUE(mainThread.runUntil([&] { return seen.size() == expected.size(); }, 10s));
    log.clear();
  }
  EXPECT_EQ(seen, expected);
  stopPresenceWatcher();
  watcher.join();
  gServices = {};
  resetPresenceWatcherForTest();
}

}  // namespace
}  // namespace penwise::test
