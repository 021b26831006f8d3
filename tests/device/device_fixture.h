// A virtual bus with one unit, wired into the engine's services, and a clean device link.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/notification_center.h"
#include "platform/virtual_unit/virtual_bus.h"

namespace penwise::test {

// The output reports of a one-byte command followed by a block, the block cut into reports of
// three bytes and a last one of what is left.
std::vector<vu::ReportBytes> commandThenBlock(uint8_t command, const std::vector<uint8_t>& block);

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Publishes an interface to the plugged unit as the report thread would, without threads.
  void openInterfaceDirectly();
  void closeInterfaceDirectly();

  // Runs `work` on the tracking thread of a fresh connection to the plugged unit, then ends the
  // connection (both threads) and returns what `work` returned. A run that does not finish in
  // time aborts the suite rather than hang it.
  int onTrackingThread(std::function<int()> work);

  // Puts one input report through the callback as the report thread does.
  static void deliver(std::initializer_list<uint8_t> payload, int countByte = -1);

  vu::VirtualBus bus;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;

 private:
  std::unique_ptr<platform::HidInterface> directInterface_;
};

}  // namespace penwise::test
