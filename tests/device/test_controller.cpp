// The shared controller's plumbing: one instance, and thread events turned into notifications.
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

using ControllerTest = DeviceTest;

TEST_F(ControllerTest, SharedControllerIsOneObjectAndSaysSoEachTime) {
  platform::DiagCapture log;
  auto* first = SlateHIDController::sharedHIDController();
  auto* second = SlateHIDController::sharedHIDController();
  EXPECT_EQ(first, second);
  EXPECT_EQ(hidCtrller, first);
  EXPECT_EQ(log.count("hidCtrller = "), 2u);
}

TEST_F(ControllerTest, MainThreadMethodsPostTheirNotifications) {
  std::vector<std::string> posted;
  for (const char* name : {"HIDAddedOrRemoved", "EndOfStarting"})
    center.addObserver(name, [&posted, name] { posted.push_back(name); });
  auto* controller = SlateHIDController::sharedHIDController();
  // As the device threads ask for them: queued, and run only when the main thread drains.
  mainThread.post([controller] { controller->hideWaitWnd(); });
  mainThread.post([controller] { controller->postHIDDeviceAddRemoveMessage(); });
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(mainThread.drain(), 2u);
  EXPECT_EQ(posted, (std::vector<std::string>{"EndOfStarting", "HIDAddedOrRemoved"}));
}

}  // namespace
}  // namespace penwise::test
