// The end-to-end tests' common set-up: the whole engine from its start, a settings folder of the
// test's own, a 1920 × 1080 screen, the pointer events recorded, and a unit with its pen that a
// test plugs in holding the calibration of one camera, in front of another.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "device_fixture.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"

namespace penwise::test {

class EngineRunTest : public DeviceTest {
 protected:
  static constexpr int kScreenW = 1920, kScreenH = 1080;

  void SetUp() override;
  void TearDown() override;

  // Plugs the unit, holding the 5 × 5 calibration of the `calibrated` camera, in front of the
  // `seen` one, with `hw` as the settings file "hw.txt" when it is given, and waits until the
  // driver runs.
  void start(const char* calibrated, const char* seen, const std::string& hw = "");

  static bool eventually(const std::function<bool()>& done,
                         std::chrono::seconds bound = std::chrono::seconds(20));

  std::filesystem::path folder;
  platform::FixedScreen screen{{kScreenW, kScreenH}};
  platform::RecordingEvents recorder;
  vu::PenPlayer player;
  SlateHIDController* controller = nullptr;
  platform::DiagCapture log;
};

}  // namespace penwise::test
