// The device tests' common set-up.
#include "device_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>

#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"

namespace penwise::test {

// The command goes out alone with count 1, and the block follows in order. A block of 7 bytes
// gives four reports with counts 1, 3, 3 and 1; an empty block leaves just the command.
std::vector<vu::ReportBytes> commandThenBlock(uint8_t command, const std::vector<uint8_t>& block) {
  std::vector<vu::ReportBytes> reports{{1, command, 0, 0, 0, 0, 0, 0}};
  for (size_t at = 0; at < block.size(); at += 3) {
    vu::ReportBytes r{};
    r[0] = static_cast<uint8_t>(std::min<size_t>(3, block.size() - at));
    for (int i = 0; i < r[0]; ++i) r[1 + i] = block[at + i];
    reports.push_back(r);
  }
  return reports;
}

void DeviceTest::SetUp() {
  installTrackingLoop();
  // Platform sleeps shrink to a fiftieth, so a 500 ms pause takes 10 ms of real time.
  platform::setTimeScale(0.02);
  resetReportChannelForTest();
  resetDeviceConnectionForTest();
  resetPresenceWatcherForTest();
  userDidSwitchOut = false;
  gServices = {&bus, &bus, &mainThread, &center, nullptr, nullptr, nullptr, {}, {}};
}

void DeviceTest::TearDown() {
  closeInterfaceDirectly();
  platform::setSleepObserver({});
  // The services point at this fixture's own members, which are destroyed after TearDown, so the
  // pointers must not outlive it.
  gServices = {};
}

void DeviceTest::openInterfaceDirectly() {
  bus.plug(unit);
  std::vector<platform::HidDeviceInfo> found;
  ASSERT_EQ(bus.matching(0xFF00, 1, found), 0);
  ASSERT_FALSE(found.empty());
  directInterface_ = bus.createInterface(found.back());
  ASSERT_NE(directInterface_, nullptr);
  ASSERT_EQ(directInterface_->open(), 0);
  // The connection only borrows the pointer; directInterface_ keeps ownership, so closing clears
  // the borrowed pointer before destroying the object.
  gConnection.pphidDeviceInterface = directInterface_.get();
}

void DeviceTest::closeInterfaceDirectly() {
  if (!directInterface_) return;
  gConnection.pphidDeviceInterface = nullptr;
  directInterface_.reset();
}

int DeviceTest::onTrackingThread(std::function<int()> work) {
  auto* controller = SlateHIDController::sharedHIDController();
  std::promise<int> result;
  controller->setTrackingBody([&] {
    waitForInterface();
    result.set_value(work());
    // Keeps the thread reading after the result is set, so that the stop below is what ends the
    // connection.
    for (uint8_t byte;;) HReadWait(&byte, 1);
  });
  controller->startHIDDeviceThread();
  auto done = result.get_future();
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the tracking thread did not finish";
    // Returning here would destroy `result` and `work` while the tracking thread may still use
    // them through the body's reference captures.
    std::abort();
  }
  controller->stopHidDeviceThread();
  controller->setTrackingBody(nullptr);
  return done.get();
}

void DeviceTest::deliver(std::initializer_list<uint8_t> payload, int countByte) {
  auto& q = gReportChannel;
  std::memset(q.reportBuffer, 0, sizeof q.reportBuffer);
  size_t i = 0;
  for (uint8_t b : payload)
    if (i < 6) q.reportBuffer[i++] = b;
  // A negative countByte means the number of bytes stored, so {1, 2, 3} gives 3. Payload beyond
  // six bytes is dropped, while an explicit count is written as given, even if it disagrees with
  // the payload.
  q.reportBuffer[6] = static_cast<uint8_t>(countByte >= 0 ? countByte : static_cast<int>(i));
  q.reportBuffer[7] = 0xEE;  // never payload
  hidReportCallbackFunction();
}

}  // namespace penwise::test
