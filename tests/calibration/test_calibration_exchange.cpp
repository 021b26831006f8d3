// DownCAL and UpCAL against the virtual unit: wire, answers, and a block kept across restarts.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/calibration_image.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tests/device/device_fixture.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
using Block = std::array<uint8_t, kCalBlockSize>;

// Builds the dump text that the tests look for in the log: lowercase hex padded to two places,
// then a space, so 5 gives " 5 " and 0xFF gives "ff ". Callers pass 255, which leaves the checksum
// byte out.
std::string byteDump(const uint8_t* bytes, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char piece[8];
    std::snprintf(piece, sizeof piece, "%2x ", bytes[i]);
    text += piece;
  }
  return text;
}

// The checksum worked out here rather than with the engine's helper, so that a wrong helper
// cannot agree with itself.
Block withChecksum(Block block) {
  // The sum starts at 0x63, not 0, and covers bytes 0 to 254; its low eight bits go into byte 255.
  // The largest sum is 99 + 255 * 255 = 65124, so an int cannot overflow.
  int sum = 0x63;
  for (int i = 0; i < 255; ++i) sum += block[i];
  block[255] = static_cast<uint8_t>(sum % 256);
  return block;
}

Block imageOf4By3() {
  double u[12], v[12];
  for (int k = 0; k < 12; ++k) {
    u[k] = 120.5 + 61.25 * k;
    v[k] = 700.0 - 50.5 * k;
  }
  Block image;
  EXPECT_EQ(CalcEU(4, 3, 5, u, v, image.data()), 1);
  image[255] = 0xA5;  // UpCAL's to fill
  return image;
}

// Each test gets a blank unit on a memory file of its own, plugged in only after the file is set.
// DownCAL and UpCAL run through onTrackingThread, while the test thread looks at the unit, the log
// and the settings.
class CalibrationExchangeTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    gSettings = EngineSettings{};
    controller = SlateHIDController::sharedHIDController();
    storageFile = ::testing::TempDir() + "calibration_exchange_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nvm";
    // A file left by an interrupted run would load as a stored block, and the NoFile check below
    // would fail.
    std::filesystem::remove(storageFile);
    ASSERT_EQ(unit->setStorageFile(storageFile), vu::UnitStorage::LoadResult::NoFile);
    bus.plug(unit);
  }
  void TearDown() override {
    // The thread stops before its body is taken away, and the file goes last, after the base
    // fixture's teardown.
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    DeviceTest::TearDown();
    std::filesystem::remove(storageFile);
  }

  int downCAL(Block& buf) {
    return onTrackingThread([&] { return DownCAL(buf.data()); });
  }

  SlateHIDController* controller = nullptr;
  std::string storageFile;
};

TEST_F(CalibrationExchangeTest, BlankUnitSendsErasedMemoryThatFailsTheChecksum) {
  Block buf{};
  platform::DiagCapture log;
  int result = onTrackingThread([&] {
    // Bytes left from before must not be taken for the block.
    unit->reply(std::vector<uint8_t>{1, 2, 3});
    while (gReportChannel.IBuff_n.load() < 3) platform::sleepMs(1);
    // Drops what was sent so far, so that the single report checked below is DownCAL's own.
    unit->clearOutputReports();
    return DownCAL(buf.data());
  });
  EXPECT_EQ(result, 0);
  Block blank;
  // Erased memory fails by its numbers: 255 bytes of 0xFF and the start value 0x63 sum to 65124,
  // whose low byte is 0x64, but byte 255 holds 0xFF.
  blank.fill(0xFF);
  EXPECT_EQ(buf, blank);
  EXPECT_EQ(
      log.count("DownCAL: nRead=256" + byteDump(blank.data(), 255) + "DownCAL: checksum error"),
      1u);
  auto sent = unit->outputReports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (vu::ReportBytes{1, 0x64, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CalibrationExchangeTest, StoredBlockComesBackAndSurvivesARestart) {
  Block image = imageOf4By3();
  // Taken before UpCAL runs, because UpCAL writes into image itself. The 0xA5 in byte 255 does not
  // count, since the sum stops at byte 254.
  const Block expected = withChecksum(image);
  {
    platform::DiagCapture log;
    unit->clearOutputReports();
    EXPECT_EQ(onTrackingThread([&] { return UpCAL(image.data()); }), 1);
    EXPECT_EQ(image, expected);  // the checksum went into the caller's image
    EXPECT_EQ(log.count(byteDump(image.data(), 255) + "read 1: 33\nUpCAL ok"), 1u);

    // 'v' alone, then the block three bytes a report, the last report carrying one.
    EXPECT_EQ(unit->outputReports(),
              commandThenBlock(0x76, {expected.begin(), expected.end()}));  // 86 block reports
  }

  Block read{};
  EXPECT_EQ(downCAL(read), 1);
  EXPECT_EQ(read, expected);

  // A power cycle: a new unit on the same memory file.
  bus.unplug(unit);
  auto restarted = std::make_shared<vu::VirtualUnit>();
  // Loaded rather than NoFile shows that the first unit wrote its memory to the file.
  ASSERT_EQ(restarted->setStorageFile(storageFile), vu::UnitStorage::LoadResult::Loaded);
  bus.plug(restarted);
  Block again{};
  platform::DiagCapture log;
  EXPECT_EQ(downCAL(again), 1);
  EXPECT_EQ(again, expected);
  EXPECT_EQ(log.count("checksum error"), 0u);
  EXPECT_EQ(DecCAL(again.data(), 'B'), 1);
  EXPECT_EQ(gSettings.refNx, 4);
  EXPECT_EQ(gSettings.refNy, 3);
  EXPECT_EQ(gSettings.sideSpace, 5);
  // The block keeps whole 1/65 units: 794.25 * 65 = 51626.25 is stored as 51626 and comes back as
  // about 794.246, inside the tolerance.
  EXPECT_NEAR(gSettings.Ul[11], 120.5 + 61.25 * 11, 1 / 65.0);
}

TEST_F(CalibrationExchangeTest, BlockTheUnitDoesNotStoreIsReportedAndTheOldOneStays) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    const char* answerLine;
  };
  const Case cases[] = {
      {"unit answers 0", [&] { unit->setCalibrationReplyOverride(0x00); }, "read 1:  0\n"},
      {"unit answers 'v'", [&] { unit->setCalibrationReplyOverride('v'); }, "read 1: 76\n"},
      {"unit's memory cannot be written",
       [&] { unit->setStorageFile(::testing::TempDir() + "no-such-dir/unit.nvm"); },
       "read 1:  0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    // Read with the fault already set, so that only UpCAL lies between before and after. The
    // result is ignored because only the bytes are compared.
    Block before{};
    downCAL(before);
    Block image = imageOf4By3();
    platform::DiagCapture log;
    EXPECT_EQ(onTrackingThread([&] { return UpCAL(image.data()); }), 0);
    EXPECT_EQ(log.count(std::string(c.answerLine) + "UpCAL error"), 1u);
    EXPECT_EQ(log.count("UpCAL ok"), 0u);
    Block after{};
    downCAL(after);
    EXPECT_EQ(after, before);
    // Both settings are put back whichever fault was set, so that no case inherits the last one's.
    unit->setCalibrationReplyOverride(std::nullopt);
    unit->setStorageFile(storageFile);
  }
}

TEST_F(CalibrationExchangeTest, ChecksumErrorAloneLeavesTheDecisionToTheGrid) {
  Block stored = withChecksum(imageOf4By3());
  // One flipped bit in the checksum byte makes it wrong while the grid data stays whole, which is
  // why DecCAL can still return 1 below.
  stored[255] ^= 0x01;
  // Written straight into the unit's memory, since UpCAL would put a correct checksum in first.
  ASSERT_TRUE(unit->storage().write(vu::StoredBlock::Calibration, stored));
  Block read{};
  platform::DiagCapture log;
  EXPECT_EQ(downCAL(read), 0);
  EXPECT_EQ(log.count("DownCAL: checksum error"), 1u);
  EXPECT_EQ(read, stored);
  EXPECT_EQ(DecCAL(read.data(), 'B'), 1);
  EXPECT_EQ(gSettings.refNx, 4);
}

}  // namespace
}  // namespace penwise::test
