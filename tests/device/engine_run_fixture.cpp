// The end-to-end tests' common set-up.
#include "engine_run_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/calibration/calibration_flags.h"
#include "engine/device/services.h"
#include "engine/tracking/engine_reset.h"
#include "tools/stored_calibration.h"

namespace penwise::test {

namespace fs = std::filesystem;

void EngineRunTest::SetUp() {
  // Must come first: the base set-up overwrites all of gServices and leaves the screen and event
  // service null, so they are filled in afterwards.
  DeviceTest::SetUp();
  resetEngineForTest();
  // The process id and test name keep test processes running side by side out of each other's
  // folders.
  folder =
      fs::temp_directory_path() / ("penwise-run-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder / "driver");
  setenv("PENWISE_BUNDLE_PATH", (folder / "driver").c_str(), 1);
  gServices.mainScreen = &screen;
  gServices.eventService = &recorder;
  controller = SlateHIDController::sharedHIDController();
  unit->setType(0x31, 2);
  unit->setFrameRate(500);
  player.attachTo(*unit);
}

void EngineRunTest::TearDown() {
  // Both threads end before the settings folder, the environment variable and the services they
  // may use are taken away.
  controller->endCalibrationThread();
  controller->stopHidDeviceThread();
  gCalibration.InCalibB = 0;
  unsetenv("PENWISE_BUNDLE_PATH");
  fs::remove_all(folder);
  DeviceTest::TearDown();
}

void EngineRunTest::start(const char* calibrated, const char* seen, const std::string& hw) {
  // Written before the threads start, and beside the "driver" folder rather than in it. An empty
  // `hw` leaves no file at all.
  if (!hw.empty()) std::ofstream(folder / "hw.txt") << hw;
  ASSERT_TRUE(tools::storeCameraCalibration(*unit, 5, 5, 5, calibrated));
  ASSERT_TRUE(player.setCamera(seen, kScreenW, kScreenH));
  bus.plug(unit);
  controller->startHIDDeviceThread();
  // A failed ASSERT leaves only this function, so the calling test carries on unless it checks for
  // the failure itself.
  ASSERT_TRUE(eventually([&] { return log.count("\nSystem running ......\n") >= 1; }));
}

bool EngineRunTest::eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
  // The bound is real time, untouched by the platform's time scale. The condition is tested before
  // the deadline, so it runs at least once even with a zero bound.
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace penwise::test
