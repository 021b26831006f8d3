// The start-up sequence against the virtual unit: every step, and every way it can end.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "../device/device_fixture.h"
#include "engine/calibration/calibration_block.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/tracking/start_up.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/screen.h"
#include "platform/virtual_unit/camera_model.h"
#include "tools/stored_calibration.h"

namespace penwise::test {
namespace {

using tools::storeCameraCalibration;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The condition is tested before the clock in each round, so it is tried at least once even with a
// bound of zero. A false result means it was still unmet after the bound had passed.
bool eventuallyTrue(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// How many output reports start with each command letter.
size_t commandsSent(const vu::VirtualUnit& unit, uint8_t letter) {
  size_t n = 0;
  // Byte 0 has to be 1 and byte 1 the letter, so a report that carries the letter elsewhere, or
  // starts with another number, is not counted.
  for (const auto& r : unit.outputReports())
    if (r[0] == 1 && r[1] == letter) ++n;
  return n;
}

// Tests here plug a virtual unit into the bus, let the controller's thread run waitForInterface()
// and NormStart(), and then judge by three traces: the reports the unit received, the captured log
// and the global settings, grid and tables. Those globals outlive a test, which is why SetUp puts
// them back to a known state.
class StartUpTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    platform::setTimeScale(0.02);
    // The process id and the test name keep processes and tests running side by side out of each
    // other's folder. Removing the folder first clears what an earlier process with the same id
    // may have left.
    folder = fs::temp_directory_path() /
             ("penwise-start-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "driver");
    // The bundle path is the "driver" subfolder, while writeSettingsFile() writes to its parent. A
    // configuration file is therefore found beside the bundle, not inside it.
    setenv("PENWISE_BUNDLE_PATH", (folder / "driver").c_str(), 1);
    gServices.mainScreen = &screen;
    // Assertions such as refNx == 5 or scrX == 1920 would pass on values left by an earlier test
    // if these globals were not reset.
    gSettings = EngineSettings{};
    gGrid = ReferenceGrid{};
    gCalibration.CalibBStart = 0;
    resetLookupTablesForTest();
    controller = SlateHIDController::sharedHIDController();
  }
  // The thread is stopped first, so that it no longer runs the body, reads the folder or uses the
  // fixture's screen when these go away.
  void TearDown() override {
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    unsetenv("PENWISE_BUNDLE_PATH");
    fs::remove_all(folder);
    DeviceTest::TearDown();
  }

  void writeSettingsFile(const char* name, const std::string& text) {
    std::ofstream(folder / name) << text;
  }

  // Runs the start-up sequence on the tracking thread; true when it returned.
  bool startUp(std::chrono::seconds bound = 20s) {
    // The body shares ownership of the promise because it can outlive this call: when the wait
    // times out, the controller still holds the body, and a promise on this stack would be gone. A
    // promise can be fulfilled once, so each call makes a new one.
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    controller->setTrackingBody([done] {
      waitForInterface();
      NormStart();
      done->set_value();
    });
    // The body is installed before the thread starts, so the thread finds this call's promise and
    // not an earlier body.
    controller->startHIDDeviceThread();
    // False covers two outcomes: the sequence is still running after the bound, or it ended its
    // thread inside NormStart() and set_value() was never reached. In both the full bound is
    // waited out.
    return returned.wait_for(bound) == std::future_status::ready;
  }

  fs::path folder;
  // gServices.mainScreen points here, so the 1920 expected in gGrid.scrX comes from this size.
  platform::FixedScreen screen{{1920, 1080}};
  SlateHIDController* controller = nullptr;
  platform::DiagCapture log;
};

TEST_F(StartUpTest, AUnitWithACalibrationIsConfiguredAndItsTablesBuilt) {
  struct Case {
    const char* name;
    uint8_t type, version;
    bool cameraSetUp;
  };
  const Case cases[] = {
      {"AX unit: no camera set-up", 0x21, 0, false},
      {"DX unit: preset and cam.dat registers", 0x31, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = std::make_shared<vu::VirtualUnit>();
    u->setType(c.type, c.version);
    // The 5 targets per row stored here come back as refNx == 5 below, which shows that the grid
    // size was taken from the unit's block.
    ASSERT_TRUE(storeCameraCalibration(*u, 5, 4));
    bus.plug(u);
    // The counts below are exact, so the lines of the previous case must be gone.
    log.clear();
    ASSERT_TRUE(startUp());
    EXPECT_EQ(gSettings.HW_Type, c.type);
    EXPECT_EQ(commandsSent(*u, 'e'), 1u);  // read once, good (blank)
    EXPECT_EQ(commandsSent(*u, 'a'), 0u);  // no configuration file: nothing rewritten
    // One list serves both cases: each register must have been written for the DX unit, and none
    // of them for the AX unit.
    for (uint8_t reg : {0x01, 0x02, 0x03, 0x22, 0x06, 0x35, 0x09})
      EXPECT_EQ(u->cameraRegister(reg).has_value(), c.cameraSetUp) << int(reg);
    EXPECT_EQ(log.count("CTB: --------------------\n"), 1u);
    EXPECT_EQ(log.count("SBD0 ok!\n"), 1u);
    EXPECT_EQ(gSettings.refNx, 5);
    EXPECT_EQ(gGrid.scrX, 1920);
    EXPECT_NE(gTables.UVX[100][100], 0);  // the tables were built
    ASSERT_TRUE(u->borderTable().has_value());
    // The thread is stopped before the unit goes, so the next case starts with an idle controller
    // and an empty bus.
    controller->stopHidDeviceThread();
    bus.unplug(u);
  }
}

TEST_F(StartUpTest, ABlankDXUnitIsProvisionedFromTheConfigurationFile) {
  writeSettingsFile("E4Config.txt", "1 2 3 4 5 6 7 8 9 a 5 10 8\n");
  auto u = std::make_shared<vu::VirtualUnit>();
  u->setType(0x31, 2);
  bus.plug(u);
  ASSERT_TRUE(startUp());
  EXPECT_EQ(commandsSent(*u, 'a'), 1u);
  EXPECT_GE(commandsSent(*u, 'e'), 2u);  // read, rewritten, read back
  // The file's closing "5 10 8" can be followed through the results: "10" is hexadecimal, 16, and
  // doubled gives 32 for the row; 8 doubled gives 16 for the column. The logged values 4, f and 7
  // are each one less than the file's.
  EXPECT_EQ(gSettings.dGain, 5);
  EXPECT_EQ(gSettings.dRowStart, 32);
  EXPECT_EQ(gSettings.dColStart, 16);
  EXPECT_EQ(log.count("dR=0x f=32  "), 1u);
  EXPECT_NE(log.text().find("dGain= 4 dR= f dC= 7\n"), std::string::npos);
  // The unit holds no calibration: no tables, and an all-zero border table.
  EXPECT_EQ(log.count("Calibration data channel seems incorrect. \n"), 1u);
  EXPECT_EQ(log.count("CTB:"), 0u);
  ASSERT_TRUE(u->borderTable().has_value());
  // The loop stops at entry 310 because entries 311 and 312 carry values of their own, checked
  // below, which are sent even when the unit has no calibration.
  for (int k = 0; k < 311; ++k) {
    ASSERT_EQ(u->borderTable()->left[k], 0) << k;
    ASSERT_EQ(u->borderTable()->right[k], 0) << k;
  }
  EXPECT_EQ(u->borderTable()->left[311], 10);
  EXPECT_EQ(u->borderTable()->right[311], 11);
  EXPECT_EQ(u->borderTable()->right[312], 30);
  EXPECT_EQ(u->borderTable()->left[312], 115);
}

// Whatever keeps the pen from pointing is said to the user once per connection, with what to do.
TEST_F(StartUpTest, ABlockThatIsNoCalibrationIsToldToTheUserAndBuildsNoTables) {
  struct Case {
    const char* name;
    // Damage is done to a block that was valid a moment before, so each case fails for the one
    // reason it names.
    std::function<void(std::vector<uint8_t>&)> damage;  // applied to a good 5 × 4 block
  };
  const Case cases[] = {
      {"a flipped bit: the checksum fails", [](auto& b) { b[40] ^= 0x01; }},
      {"random readings with a checksum that fits",
       [](auto& b) {
         // A fixed seed gives the same readings on each run. The product wraps modulo 2^32, and
         // the shift by 16 skips the low bits, which repeat quickly in such a generator.
         uint32_t x = 12345;
         // A 5 × 4 grid has 20 targets with two coordinates of two bytes each, 80 bytes in all, so
         // the loop fills bytes 3 to 82 and leaves the header alone.
         for (int i = 3; i < 3 + 2 * 40; ++i)
           b[i] = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
         // With the checksum made to fit again, the block can be refused only for what its
         // readings say.
         b[255] = calBlockChecksum(b.data());
       }},
      {"two targets swapped: a folded grid",
       [](auto& b) {
         // A reading takes two bytes, so both halves move together: bytes 3 and 4 change places
         // with 5 and 6. Each value stays plausible by itself; it is their order that is wrong.
         std::swap(b[3], b[5]);
         std::swap(b[4], b[6]);
         b[255] = calBlockChecksum(b.data());
       }},
      {"an erased block", [](auto& b) { std::fill(b.begin(), b.end(), 0xFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    // The callback writes to a vector that lives for one case. It is read after startUp() has
    // returned, when the sequence is over.
    gServices.tellUser = [&told](const std::string& text) { told.push_back(text); };
    auto u = std::make_shared<vu::VirtualUnit>();
    u->setType(0x21, 0);
    ASSERT_TRUE(storeCameraCalibration(*u, 5, 4));
    auto block = u->storage().read(vu::StoredBlock::Calibration);
    c.damage(block);
    ASSERT_TRUE(u->storage().write(vu::StoredBlock::Calibration, block));
    bus.plug(u);
    log.clear();
    // Without this reset, tables built earlier would make the check for a zero entry meaningless.
    resetLookupTablesForTest();
    ASSERT_TRUE(startUp());
    EXPECT_EQ(log.count("Calibration data channel seems incorrect. \n"), 1u);
    EXPECT_EQ(log.count("CTB:"), 0u);
    EXPECT_EQ(gTables.UVX[100][100], 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("no usable calibration"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("Calibrate(Normal)"), std::string::npos) << told[0];
    // Stopping the thread comes before clearing tellUser below, so that no call can reach the
    // vector of a finished case.
    controller->stopHidDeviceThread();
    bus.unplug(u);
    gServices.tellUser = nullptr;
  }
}

TEST_F(StartUpTest, AnUnreadableConfigurationBlockIsReportedAndStartUpGoesOn) {
  auto u = std::make_shared<vu::VirtualUnit>();
  u->setType(0x21, 0);
  // Each reply to 'e' is spoiled, not just the first, so the second attempt fails too. That gives
  // the two log lines and the two commands counted below.
  u->setReplyFault('e', vu::ReplyFault::Garble);
  ASSERT_TRUE(storeCameraCalibration(*u, 5, 4));
  gSettings.dRowStart = 6;  // an AX unit keeps whatever offsets it had
  bus.plug(u);
  ASSERT_TRUE(startUp());
  EXPECT_EQ(log.count("DownE4 fail first. \n"), 1u);
  EXPECT_EQ(log.count("DownE4 error, exit!\n"), 1u);
  EXPECT_EQ(commandsSent(*u, 'e'), 2u);
  EXPECT_EQ(gSettings.dRowStart, 6);
  // Although the log says "exit!", the sequence goes on to the border upload. A blank DX unit with
  // a configuration file to write ends the process instead, as the last test shows.
  EXPECT_EQ(log.count("SBD0 ok!\n"), 1u);
}

TEST_F(StartUpTest, APendingCalibrationSkipsTheStoredOne) {
  auto u = std::make_shared<vu::VirtualUnit>();
  u->setType(0x21, 0);
  // The unit does hold a good calibration, so finding no 'd' command later shows that the pending
  // one was the reason for not reading it.
  ASSERT_TRUE(storeCameraCalibration(*u, 5, 4));
  gCalibration.CalibBStart = 1;
  bus.plug(u);
  ASSERT_TRUE(startUp());
  gCalibration.CalibBStart = 0;
  EXPECT_EQ(commandsSent(*u, 'd'), 0u);
  EXPECT_EQ(commandsSent(*u, 'g'), 0u);
  EXPECT_EQ(log.count("CTB:"), 0u);
  EXPECT_EQ(gGrid.scrX, 1920);  // the grid for the coming calibration is ready
}

TEST_F(StartUpTest, RemovingTheUnitMidwayEndsTheThread) {
  auto u = std::make_shared<vu::VirtualUnit>();
  u->setType(0x21, 0);
  u->setReplyFault('d', vu::ReplyFault::Drop);  // the calibration block never comes
  bus.plug(u);
  // The controller keeps the body after this function returns, so the flag is shared with it and
  // not captured by reference.
  auto done = std::make_shared<std::atomic<bool>>(false);
  controller->setTrackingBody([done] {
    waitForInterface();
    NormStart();
    *done = true;
  });
  controller->startHIDDeviceThread();
  // Waiting for the 'd' command places the removal inside the wait for the calibration block, not
  // before it.
  ASSERT_TRUE(mainThread.runUntil([&] { return commandsSent(*u, 'd') == 1; }, 20s));
  bus.unplug(u);
  ASSERT_TRUE(mainThread.runUntil([] { return !gConnection.DataThreadIsRunning; }, 20s));
  // The thread ended from within NormStart(), so the line after that call was never reached.
  EXPECT_FALSE(*done);
  EXPECT_EQ(log.count("SBD0"), 0u);
}

TEST_F(StartUpTest, PullingTheUnitAtAnyByteEndsTheConnectionCleanly) {
  // Bytes the unit hands over during start-up: 4 type, 64 block, 256 calibration, 3 + 4
  // border upload; reports the host sends: p, T, p, e, d, g and 214 of the table.
  struct Case {
    const char* name;
    // Zero means that the case does not use this trigger; each case sets one of the two.
    uint64_t inputBytes, outputReports;
  };
  // The positions follow from the sums above. Type and block end at byte 68 and the calibration at
  // 324, so byte 200 is the 132nd of the calibration and 325 the first of the border upload. Six
  // reports go out before the table, so report 100 is the 94th of it.
  const Case cases[] = {
      {"first byte of the type reply", 1, 0},
      {"end of the type reply", 4, 0},
      {"inside the configuration block", 30, 0},
      {"inside the calibration block", 200, 0},
      {"ready byte of the border upload", 325, 0},
      {"after the 'T'", 0, 2},
      {"after the 'e'", 0, 4},
      {"inside the border table", 0, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = std::make_shared<vu::VirtualUnit>();
    u->setType(0x21, 0);
    ASSERT_TRUE(storeCameraCalibration(*u, 5, 4));
    if (c.inputBytes) u->unplugAfterInputBytes(c.inputBytes);
    if (c.outputReports) u->unplugAfterOutputReports(c.outputReports);
    bus.plug(u);
    log.clear();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    controller->setTrackingBody([returned] {
      waitForInterface();
      NormStart();
      *returned = true;
    });
    controller->startHIDDeviceThread();
    // Both threads must be down before the unit is plugged in again, or the second connection
    // could meet the remains of the first.
    ASSERT_TRUE(mainThread.runUntil(
        [] { return !gConnection.DataThreadIsRunning && !gConnection.hidReportThreadHasStart; },
        20s));
    EXPECT_FALSE(u->plugged());
    // A waiting read ends the thread; the border upload only reads what came, so a unit
    // pulled during it lets the sequence finish, without the upload.
    EXPECT_EQ(log.count("SBD0 ok!"), 0u);
    // Below byte 325 a read was still waiting, so the sequence cannot have returned. For the other
    // cases either outcome is accepted.
    if (c.inputBytes && c.inputBytes < 325) {
      EXPECT_FALSE(*returned);
    }
    // The next arrival runs the whole sequence again.
    u->unplugAfterInputBytes(0);
    // With both limits back at zero the same unit stays plugged in for the second connection.
    u->unplugAfterOutputReports(0);
    bus.plug(u);
    ASSERT_TRUE(startUp());
    // The log was not cleared in between, and the check above found no such line, so this one
    // belongs to the second connection.
    EXPECT_EQ(log.count("SBD0 ok!"), 1u);
    controller->stopHidDeviceThread();
    bus.unplug(u);
  }
}

using StartUpDeathTest = StartUpTest;

// The program ends, but not silently: it says why on standard error and fails.
TEST_F(StartUpDeathTest, AUnitThatCannotBeIdentifiedEndsTheProcess) {
  // The "threadsafe" style starts the test program afresh for the child instead of only forking
  // it. A plain fork would copy just the calling thread, which is a poor base for code that runs
  // its own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto u = std::make_shared<vu::VirtualUnit>();
        u->setTypeReplyOverride(std::array<uint8_t, 4>{0x31, 0x02, 0xCF, 0xFD});
        bus.plug(u);
        startUp(10s);
      },
      ::testing::ExitedWithCode(kUnitProblemStatus), "did not identify itself.*USB cable");
}

// Where the program can tell the user in a window, it ends from there once the user has read why.
TEST_F(StartUpTest, AUnitThatCannotBeIdentifiedAsksTheProgramToEndAfterSayingWhy) {
  // The callback can run on the tracking thread while the test looks at the list, so both sides
  // take endingsLock.
  std::vector<std::pair<std::string, int>> endings;
  std::mutex endingsLock;
  gServices.endProgram = [&](const std::string& why, int status) {
    std::lock_guard guard(endingsLock);
    endings.emplace_back(why, status);
  };
  auto u = std::make_shared<vu::VirtualUnit>();
  u->setTypeReplyOverride(std::array<uint8_t, 4>{0x31, 0x02, 0xCF, 0xFD});
  bus.plug(u);
  EXPECT_FALSE(startUp(2s));  // the sequence ends its thread instead of returning
  // The thread's end is awaited before the list and the log are read, so that nothing is still
  // being added to them.
  ASSERT_TRUE(eventuallyTrue([&] { return !gConnection.DataThreadIsRunning.load(); }));
  std::lock_guard guard(endingsLock);
  ASSERT_EQ(endings.size(), 1u);
  EXPECT_NE(endings[0].first.find("did not identify itself"), std::string::npos);
  EXPECT_EQ(endings[0].second, kUnitProblemStatus);
  EXPECT_EQ(log.count("PenwiseHID Exit\n"), 1u);
  // The callback refers to locals of this test and must not stay behind in the global services.
  gServices.endProgram = nullptr;
}

TEST_F(StartUpDeathTest, ARewrittenBlockThatCannotBeReadBackEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process runs this test from its start, with a folder named after its own process id,
  // so the file is written there as well.
  writeSettingsFile("E4Config.txt", "1 2 3 4 5 6 7 8 9 a 5 10 8\n");
  EXPECT_EXIT(
      {
        auto u = std::make_shared<vu::VirtualUnit>();
        u->setType(0x31, 2);
        u->setReplyFault('e', vu::ReplyFault::Garble);
        bus.plug(u);
        startUp(10s);
      },
      ::testing::ExitedWithCode(kUnitProblemStatus), "could not be read back");
}

}  // namespace
}  // namespace penwise::test
