// The hidraw, udev and uinput back ends against a kernel stand-in, and what the kernel does to
// them.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/input.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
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

[[maybe_unused]] bool eventually(const std::function<bool()>& done,
                                 std::chrono::milliseconds bound = 10s) {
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

}  // namespace
}  // namespace penwise::test
