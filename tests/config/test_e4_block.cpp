// The E4 configuration block: checksum, "E4Config.txt", the offsets, and the exchanges with
// the virtual unit, whose memory keeps the block across restarts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/e4_block.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/virtual_unit/unit_storage.h"
#include "tests/device/device_fixture.h"

namespace penwise::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Block = std::array<uint8_t, kE4BlockSize>;

// With 0xFF this is the content of erased memory, which the tests use as the blank block.
Block filled(uint8_t value) {
  Block block;
  block.fill(value);
  return block;
}

// The checksum worked out here rather than with the engine's helper, so that a wrong helper
// cannot agree with itself.
Block withChecksum(Block block) {
  // The loop pairs bytes 0 and 1 up to bytes 60 and 61, so bytes 62 and 63 are never read and
  // applying the function twice changes nothing. The low 16 bits of the sum are stored high byte
  // first: for zeros 2379 is 0x094B, giving 0x09 and 0x4B.
  uint32_t sum = 0;
  for (int i = 0; i < 61; ++i) sum += (block[i] + 13u) * (block[i + 1] + 3u);
  block[62] = static_cast<uint8_t>(sum >> 8);
  block[63] = static_cast<uint8_t>(sum);
  return block;
}

// A unit provisioned earlier: its own identity, tuning and bytes 13 to 61 that the engine does
// not interpret.
Block provisionedBlock() {
  Block block{};
  // The bytes run from 0x30 to 0x6D, all different and none of them 0xFF. A shifted or swapped
  // byte therefore shows in a comparison, and the block cannot pass for a blank one.
  for (int i = 0; i < 62; ++i) block[i] = static_cast<uint8_t>(0x30 + i);
  return withChecksum(block);
}

std::string byteDump(const Block& block) {
  std::string text;
  for (uint8_t b : block) {
    char piece[8];
    // The width of two pads with a blank, not a zero: 0x05 prints as " 5 " and 0xFF as "ff ", the
    // form of the engine's own dump.
    std::snprintf(piece, sizeof piece, "%2x ", b);
    text += piece;
  }
  return text;
}

std::optional<E4Config> readText(const std::string& text, std::string* why = nullptr) {
  std::string bytes = text + '\0';  // fmemopen wants a non-empty buffer; the extra byte is not read
  std::FILE* file = fmemopen(bytes.data(), text.size() == 0 ? 1 : text.size(), "r");
  // Takes the added zero byte away, so that the reader meets the end of the file at once.
  if (text.empty()) std::fgetc(file);
  std::optional<E4Config> config = readE4Config(file, why);
  std::fclose(file);
  return config;
}

// Ten identity bytes in file form. The blank at the end lets a test append gain, row and column
// directly.
const char kIdentity[] = "a1 b2 c3 d4 e5 f6 07 18 29 3a ";

// --- The block on its own ---

TEST(E4Checksum, SumsProductsOfNeighboursOverBytes0To61) {
  // One byte set at each end of the summed range shows where the range stops and which factor it
  // enters. A term of two zero bytes is 13 × 3 = 39. A 1 in byte 61 makes the last term 13 × 4 =
  // 52, a 1 in byte 0 makes the first one 14 × 3 = 42, so exchanged constants would be noticed.
  Block zeroBut61{};
  zeroBut61[61] = 1;
  Block zeroBut0{};
  zeroBut0[0] = 1;
  Block zeroButChecksum{};
  zeroButChecksum[62] = zeroButChecksum[63] = 0xFF;
  struct Case {
    const char* name;
    Block block;
    uint32_t sum;
  };
  // 61 terms of (b + 13)(b' + 3): 61 × 13 × 3 for zeros, 61 × 268 × 258 for 0xFF.
  const Case cases[] = {
      {"64 zero bytes", Block{}, 2379},
      {"64 bytes 0xFF", filled(0xFF), 4217784},
      {"byte 61 only as the right factor of the last term", zeroBut61, 2379 - 39 + 13 * 4},
      {"byte 0 only as the left factor of the first term", zeroBut0, 2379 - 39 + 14 * 3},
      {"bytes 62 and 63 are outside the sum", zeroButChecksum, 2379},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(e4Checksum(c.block.data()), c.sum);
  }
  // Checks this file's own helper against fixed numbers, since most block tests rest on it. The
  // sum for 0xFF, 4217784, is 0x405BB8: the 0x40 does not fit into the two bytes and is dropped,
  // leaving 0x5B and 0xB8.
  EXPECT_EQ(withChecksum(Block{})[62], 0x09);
  EXPECT_EQ(withChecksum(Block{})[63], 0x4B);
  EXPECT_EQ(withChecksum(filled(0xFF))[62], 0x5B);
  EXPECT_EQ(withChecksum(filled(0xFF))[63], 0xB8);
}

TEST(E4Config, ReadsThirteenNumbersInTheirForms) {
  // The gain is decimal and the other numbers are hexadecimal, so "40" is forty for the gain,
  // clamped to 32, while "10" is 16 for a row. Identity values keep their low byte: 7fffffb2 gives
  // 0xb2 and -1 gives 0xff.
  struct Case {
    const char* name;
    std::string text;
    std::array<uint8_t, 10> identity;
    int32_t gain, row, column;
  };
  const std::array<uint8_t, 10> ids = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a};
  const Case cases[] = {
      {"plain", std::string(kIdentity) + "5 10 20", ids, 5, 0x10, 0x20},
      {"0x prefixes, upper case, one number a line",
       "0xA1\n0XB2\nC3\nD4\nE5\nF6\n7\n18\n29\n3A\n-7\n0x7F\n-0x7F\n", ids, -7, 0x7F, -0x7F},
      {"identity: only the low 8 bits",
       "1a1 7fffffb2 c3 d4 e5 f6 -1 18 29 3a 0 0 0",
       {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0xff, 0x18, 0x29, 0x3a},
       0,
       0,
       0},
      {"gain above 32 clamps", std::string(kIdentity) + "40 1 1", ids, 32, 1, 1},
      {"gain below -32 clamps", std::string(kIdentity) + "-2147483648 1 1", ids, -32, 1, 1},
      {"offsets at the ends of what a byte carries back", std::string(kIdentity) + "+32 80 -7f",
       ids, 32, 128, -127},
      {"anything after the thirteenth number is not read",
       std::string(kIdentity) + "1 2 3 trailing words 99", ids, 1, 2, 3},
      {"tabs, CRLF, no newline at the end", "a1\tb2\r\nc3 d4 e5 f6 07 18 29 3a\r\n0\t0\t1", ids, 0,
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    std::optional<E4Config> config = readText(c.text, &why);
    // Stops before the optional is dereferenced, and prints the reader's reason if it refused the
    // text.
    ASSERT_TRUE(config) << why;
    EXPECT_EQ(std::vector<uint8_t>(config->identity, config->identity + 10),
              std::vector<uint8_t>(c.identity.begin(), c.identity.end()));
    EXPECT_EQ(config->gain, c.gain);
    EXPECT_EQ(config->row, c.row);
    EXPECT_EQ(config->column, c.column);
  }
}

TEST(E4Config, FileThatDoesNotGiveAllValuesIsRejectedWithItsReason) {
  const std::string id = kIdentity;
  // A null `why` asks for some reason without fixing its wording. Numbers are counted from 1 but
  // identity bytes from 0, so number 3 is identity byte 2.
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  // Several values would look harmless after wrapping: 4294967301 is 2^32 + 5 and would become a
  // gain of 5, and row 110, which is 272, would become 0x10 in a byte. They have to be refused,
  // not cut. The binary text is built with an explicit length because it contains a zero byte.
  const Case cases[] = {
      {"empty", "", "only 0 of 13 numbers"},
      {"blanks only", " \n\t ", "only 0 of 13 numbers"},
      {"twelve numbers", id + "5 10", "only 12 of 13 numbers"},
      {"garbage identity byte", "a1 b2 zz d4 e5 f6 07 18 29 3a 5 10 20",
       "number 3 (identity byte 2) is not a hexadecimal number within 32 bits"},
      {"identity byte beyond 32 bits", "a1 b2 c3 d4 e5 f6 07 18 29 10000003a 5 10 20", nullptr},
      {"identity byte far beyond 32 bits",
       "a1 b2 c3 d4 e5 f6 07 18 29 " + std::string(40, 'f') + " 5 10 20",
       "number 10 (identity byte 9) is not a hexadecimal number within 32 bits"},
      {"gain in hexadecimal", id + "0x10 10 20",
       "number 11 (gain) is not a decimal number within 32 bits"},
      {"gain with a fraction", id + "1.5 10 20", nullptr},
      {"gain beyond 32 bits", id + "99999999999 10 20",
       "number 11 (gain) is not a decimal number within 32 bits"},
      {"gain that wraps to a small number in 32 bits", id + "4294967301 10 20", nullptr},
      {"row not a number", id + "5 1g 20", "number 12 (row) is not a hexadecimal number"},
      {"token of 5000 characters", id + "5 10 " + std::string(5000, '1'),
       "number 13 (column) is not a hexadecimal number"},
      {"column below what a byte carries back", id + "5 10 -80", "column -128 is outside"},
      {"row that wraps to 0x10 in a byte", id + "5 110 20", "row 272 is outside"},
      {"binary noise", std::string("\x01\xff\x7f\x00 3", 6), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(readText(c.text, &why));
    // A refusal without a reason would leave the engine's message empty, so this holds for every
    // case.
    EXPECT_FALSE(why.empty());
    if (c.why != nullptr) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// The whole path from the file's numbers to the offsets the camera gets.
TEST(E4Config, TuningValuesComeBackAsTheOffsetsOfTheFile) {
  // Each value is stored less one, and the way back adds one to the stored byte taken as signed.
  // Row and column are then doubled: row 0x10 is stored as 0x0F and returns as 16 × 2 = 32. Row
  // 0xfe is stored as 0xFD, which is -3, and returns as -2 × 2 = -4.
  struct Case {
    const char* name;
    const char* tuning;  // gain, row, column as written in the file
    uint8_t stored[3];
    int32_t dGain, dRowStart, dColStart;
  };
  const Case cases[] = {
      {"gain 40 is stored as 32", "40 1 1", {0x1F, 0x00, 0x00}, 32, 2, 2},
      {"gain 0", "0 1 1", {0xFF, 0x00, 0x00}, 0, 2, 2},
      {"gain -32", "-32 1 1", {0xDF, 0x00, 0x00}, -32, 2, 2},
      {"row 0x10", "1 10 1", {0x00, 0x0F, 0x00}, 1, 32, 2},
      {"row 0", "1 0 1", {0x00, 0xFF, 0x00}, 1, 0, 2},
      {"column -1", "1 1 -1", {0x00, 0x00, 0xFE}, 1, 2, -2},
      {"largest offsets", "1 80 -7f", {0x00, 0x7F, 0x80}, 1, 256, -254},
      {"negative offsets written as bytes", "1 fe 81", {0x00, 0xFD, 0x80}, 1, -4, -254},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<E4Config> config = readText(std::string(kIdentity) + c.tuning);
    ASSERT_TRUE(config);
    // A provisioned block, so that just the three tuning bytes are replaced. Each case starts from
    // a new one.
    Block block = provisionedBlock();
    applyE4Config(*config, block.data());
    EXPECT_EQ(block[10], c.stored[0]);
    EXPECT_EQ(block[11], c.stored[1]);
    EXPECT_EQ(block[12], c.stored[2]);
    // Clears the offsets of the case before, so that the values below come from this call.
    gSettings = EngineSettings{};
    deriveCameraOffsets(block.data());
    EXPECT_EQ(gSettings.dGain, c.dGain);
    EXPECT_EQ(gSettings.dRowStart, c.dRowStart);
    EXPECT_EQ(gSettings.dColStart, c.dColStart);
  }
  // Values other than zero first, to prove that the blank block sets the offsets to zero and does
  // not just leave them alone. Its tuning bytes 0xFF are -1, and -1 + 1 is 0.
  gSettings.dGain = 5;
  gSettings.dRowStart = 6;
  gSettings.dColStart = 7;
  deriveCameraOffsets(filled(0xFF).data());
  EXPECT_EQ(gSettings.dGain, 0);
  EXPECT_EQ(gSettings.dRowStart, 0);
  EXPECT_EQ(gSettings.dColStart, 0);
  // There is no fixture here to put the global settings back.
  gSettings = EngineSettings{};
}

TEST(E4Config, BlankBlockTakesTheIdentityAProvisionedOneKeepsItsOwn) {
  std::optional<E4Config> config = readText(std::string(kIdentity) + "3 4 5");
  ASSERT_TRUE(config);
  // The thirteen bytes as they belong in the block: the identity unchanged, then gain, row and
  // column 3, 4, 5 stored less one.
  const uint8_t fileBytes[13] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07,
                                 0x18, 0x29, 0x3a, 0x02, 0x03, 0x04};

  // Byte 0 alone decides: erased memory behind a written byte 0 is no blank block, a written
  // block behind an erased byte 0 is one.
  const Block provisioned = provisionedBlock();
  Block firstByteWritten = filled(0xFF);
  firstByteWritten[0] = 0x00;
  Block firstByteErased = provisioned;
  firstByteErased[0] = 0xFF;
  struct Case {
    const char* name;
    Block before;
    int replaced;  // bytes 0 to 12 of the file's, or 10 to 12 only
  };
  const Case cases[] = {
      {"all erased", filled(0xFF), 13},
      {"byte 0 erased", firstByteErased, 13},
      {"provisioned", provisioned, 3},
      {"byte 0 written, the rest erased", firstByteWritten, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = c.before;
    applyE4Config(*config, block.data());
    Block expected = c.before;
    // The copy starts at byte 13 - `replaced`: at 0 for a blank block and at 10 for a provisioned
    // one, ending before byte 13 in both. The rest must stay as it was, bytes 62 and 63 included,
    // because applyE4Config does not renew the checksum.
    std::memcpy(expected.data() + 13 - c.replaced, fileBytes + 13 - c.replaced,
                static_cast<size_t>(c.replaced));
    EXPECT_EQ(block, expected);
  }
}

// --- The virtual unit's memory ---

class E4Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name of the running test keeps the files of different tests apart. The file is removed
    // first in case an earlier run ended without its TearDown.
    path = ::testing::TempDir() + "e4_storage_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nvm";
    fs::remove(path);
  }
  void TearDown() override { fs::remove(path); }
  std::string path;
};

TEST_F(E4Storage, FileFromBeforeTheBlockLoadsWithTheBlockBlank) {
  // All 256 byte values, each once, so that a lost, moved or badly converted byte shows.
  std::vector<uint8_t> calibration(256);
  for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = static_cast<uint8_t>(i);
  std::string hex;
  for (uint8_t b : calibration) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  // The temporary stream closes at the end of this statement, so the file is complete before
  // useFile reads it. It holds a calibration line and no configuration.
  std::ofstream(path) << "penwise-unit-storage 1\ncalibration 256 " << hex << "\n";

  vu::UnitStorage old;
  ASSERT_EQ(old.useFile(path), vu::UnitStorage::LoadResult::Loaded);
  EXPECT_EQ(vu::UnitStorage::blockSize(vu::StoredBlock::Configuration), 64u);
  EXPECT_EQ(old.read(vu::StoredBlock::Calibration), calibration);
  EXPECT_EQ(old.read(vu::StoredBlock::Configuration), std::vector<uint8_t>(64, 0xFF));

  // Provisioning such a unit keeps its calibration, in memory and in the file.
  const Block block = provisionedBlock();
  ASSERT_TRUE(old.write(vu::StoredBlock::Configuration, block));
  // A second storage object has nothing but the file to go by, so what it returns shows that the
  // write reached the file.
  vu::UnitStorage next;
  ASSERT_EQ(next.useFile(path), vu::UnitStorage::LoadResult::Loaded);
  EXPECT_EQ(next.read(vu::StoredBlock::Calibration), calibration);
  EXPECT_EQ(next.read(vu::StoredBlock::Configuration),
            std::vector<uint8_t>(block.begin(), block.end()));
}

// --- Against the virtual unit, on the tracking thread ---

class E4ExchangeTest : public DeviceTest {
 protected:
  // The memory file is set before the unit is plugged, so no exchange can happen on other storage.
  // It must not exist yet: each test starts with blank configuration memory.
  void SetUp() override {
    DeviceTest::SetUp();
    gSettings = EngineSettings{};
    controller = SlateHIDController::sharedHIDController();
    std::string pattern = (fs::path(::testing::TempDir()) / "penwise_e4_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // The application folder is <folder>/driver, so "E4Config.txt" lies in <folder>.
    fs::create_directory(folder + "/driver");
    ::setenv("PENWISE_BUNDLE_PATH", (folder + "/driver").c_str(), 1);
    storageFile = folder + "/unit.nvm";
    ASSERT_EQ(unit->setStorageFile(storageFile), vu::UnitStorage::LoadResult::NoFile);
    bus.plug(unit);
  }
  // The tracking thread is stopped and its body removed before anything they use goes away. The
  // folder goes last, since it also holds the unit's memory file.
  void TearDown() override {
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    DeviceTest::TearDown();
    ::unsetenv("PENWISE_BUNDLE_PATH");
    gSettings = EngineSettings{};
    fs::remove_all(folder);
  }

  void writeConfigFile(const std::string& text) {
    std::ofstream(folder + "/E4Config.txt", std::ios::binary | std::ios::trunc) << text;
  }

  // What `work` did on the tracking thread besides talking to the unit.
  struct Traced {
    std::string log;             // its diagnostics, none of the connection's own
    std::vector<double> pauses;  // its protocol pauses, in product milliseconds
  };

  // Runs `work` on the tracking thread and returns its result, with its log and long pauses in
  // `traced`. The log and the observer are set up around the call, so `work` itself needs no
  // change for being watched.
  int onTrackingThreadTraced(std::function<int()> work, Traced& traced) {
    platform::DiagCapture log;
    return onTrackingThread([&] {
      // The observer hears the sleeps of other threads as well. Comparing the thread keeps their
      // pauses out of the list.
      const auto tracking = std::this_thread::get_id();
      // Waits for the queue's flag last a few milliseconds; the protocol's pauses are 100 ms
      // and more.
      platform::setSleepObserver([&](double ms) {
        if (std::this_thread::get_id() == tracking && ms >= 50) traced.pauses.push_back(ms);
      });
      // Connecting has logged lines of its own by now. Clearing here, and copying the log right
      // after the work, keeps just what `work` wrote.
      log.clear();
      int result = work();
      traced.log = log.text();
      // The observer refers to `tracking`, which ends with this function, so it must be taken off
      // before the return.
      platform::setSleepObserver({});
      return result;
    });
  }

  // Reads the unit's memory directly, without an exchange, so it shows what was stored even when
  // the engine's own reading is at fault.
  Block storedBlock() {
    std::vector<uint8_t> bytes = unit->storage().read(vu::StoredBlock::Configuration);
    Block block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
  }

  SlateHIDController* controller = nullptr;
  std::string folder;
  std::string storageFile;
};

TEST_F(E4ExchangeTest, FreshUnitSendsErasedMemoryThatCountsAsBlankAndGood) {
  Block buf{};
  Traced traced;
  int result = onTrackingThreadTraced(
      [&] {
        // Bytes left from before must not be taken for the block.
        unit->reply(std::vector<uint8_t>{1, 2, 3});
        while (gReportChannel.IBuff_n.load() < 3) platform::sleepMs(1);
        unit->clearOutputReports();
        return DownE4(buf.data());
      },
      traced);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(buf, filled(0xFF));
  EXPECT_EQ(traced.log, "DownE4: nRead=64 --1\n64: " + byteDump(filled(0xFF)) + "\n");
  // One pause of 500 ms lies between the request and the reading of the answer.
  EXPECT_EQ(traced.pauses, std::vector<double>{500});
  auto sent = unit->outputReports();
  ASSERT_EQ(sent.size(), 1u);
  // The request is the single byte 0x65, which is 'e'.
  EXPECT_EQ(sent[0], (vu::ReportBytes{1, 0x65, 0, 0, 0, 0, 0, 0}));
}

// Each block goes into the unit through a bare 'a' as it is, checksum or not, and comes back
// through 'e' whole; DownE4 judges it by the checksum and the blank rule.
TEST_F(E4ExchangeTest, UnitStoresAnyBlockAndDownE4JudgesIt) {
  Block ffOtherChecksum = filled(0xFF);
  ffOtherChecksum[62] = 0x12;
  ffOtherChecksum[63] = 0x34;
  Block zerosBadChecksum = withChecksum(Block{});
  zerosBadChecksum[63] ^= 1;
  // The checksum is right before the four bytes are changed, and is not renewed afterwards. The
  // blank rule asks for 0xFF in bytes 0 to 4, so this block just misses it and is judged by its
  // wrong checksum, while `fiveErased` counts as blank in spite of it.
  Block fourErased = withChecksum(provisionedBlock());
  for (int i = 0; i < 4; ++i) fourErased[i] = 0xFF;  // checksum now wrong
  Block fiveErased = fourErased;
  fiveErased[4] = 0xFF;
  Block badProvisioned = provisionedBlock();
  badProvisioned[30] ^= 0x40;
  // Guards the table itself: withChecksum leaves a block with a right checksum as it is, so a
  // difference proves that each of these is really wrong.
  for (const Block* wrong : {&zerosBadChecksum, &fourErased, &fiveErased, &badProvisioned})
    ASSERT_NE(withChecksum(*wrong), *wrong);
  struct Case {
    const char* name;
    Block block;
    int result;
  };
  const Case cases[] = {
      {"64 bytes 0xFF with 0x5B 0xB8", withChecksum(filled(0xFF)), 1},
      {"64 bytes 0xFF but other checksum bytes: blank", ffOtherChecksum, 1},
      {"zeros with 0x09 0x4B", withChecksum(Block{}), 1},
      {"zeros with a wrong checksum", zerosBadChecksum, 0},
      {"bytes 0 to 3 erased, byte 4 not, wrong checksum", fourErased, 0},
      {"bytes 0 to 4 erased, wrong checksum: blank", fiveErased, 1},
      {"provisioned block", provisionedBlock(), 1},
      {"provisioned block with a changed byte", badProvisioned, 0},
  };
  // The results are collected on the tracking thread and compared on the test's own, because
  // SCOPED_TRACE names the case just for the thread it is set on.
  std::vector<int> results;
  std::vector<Block> read;
  onTrackingThread([&] {
    for (const auto& c : cases) {
      // The command goes out in a write of its own, and the 64 bytes follow in a second one. The
      // block is not checked on this way into the unit.
      const uint8_t store = 'a';
      HWrite(&store, 1);
      HWrite(c.block.data(), kE4BlockSize);
      Block buf{};
      results.push_back(DownE4(buf.data()));
      read.push_back(buf);
    }
    return 0;
  });
  // The loop below indexes both lists by case, so their length must be right first.
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i], cases[i].result);
    EXPECT_EQ(read[i], cases[i].block);
  }
}

TEST_F(E4ExchangeTest, FileProvisionsABlankUnitAndTheBlockSurvivesARestart) {
  // Gain -5 is stored as -6, which is 0xFA, row 0x10 as 0x0F, and column -3 as -4, which is 0xFC.
  writeConfigFile("a1 b2 c3 d4 e5 f6 07 18 29 3a\n-5 10 -3\n");
  Block expected = filled(0xFF);
  const uint8_t fileBytes[13] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07,
                                 0x18, 0x29, 0x3a, 0xFA, 0x0F, 0xFC};
  std::memcpy(expected.data(), fileBytes, 13);
  // Only after the thirteen bytes are in place, since the checksum covers them. Bytes 13 to 61
  // stay at 0xFF.
  expected = withChecksum(expected);

  Block buf{};
  // UpdateE4 works on the block that was read, so this fills `buf` with the erased memory whose
  // byte 0 makes it take the identity from the file.
  ASSERT_EQ(onTrackingThread([&] { return DownE4(buf.data()); }), 1);
  unit->clearOutputReports();
  int queuedAfterWrite = -1;
  Traced traced;
  int result = onTrackingThreadTraced(
      [&] {
        int updated = UpdateE4(buf.data());
        // Read right after the update on the same thread, before any further exchange could add
        // bytes or take them. The starting value of -1 would show that this line was never
        // reached.
        queuedAfterWrite = gReportChannel.IBuff_n.load();
        return updated;
      },
      traced);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(buf, expected);  // the checksum went into the caller's block
  // One pause of 100 ms and one of 500 ms, in this order.
  EXPECT_EQ(traced.pauses, (std::vector<double>{100, 500}));
  EXPECT_EQ(traced.log, "Into UpdateE4: --------------------E4 file openned.\n ---------");
  EXPECT_EQ(queuedAfterWrite, 0) << "the unit answers nothing to a stored block";

  // 'a' alone, then the block three bytes a report, the last report carrying one.
  EXPECT_EQ(unit->outputReports(),
            commandThenBlock(0x61, {expected.begin(), expected.end()}));  // 22 block reports

  Block readBack{};
  EXPECT_EQ(onTrackingThread([&] { return DownE4(readBack.data()); }), 1);
  EXPECT_EQ(readBack, expected);

  // A power cycle: a new unit on the same memory file.
  bus.unplug(unit);
  auto restarted = std::make_shared<vu::VirtualUnit>();
  // Loaded, where SetUp had NoFile for the same path, shows that storing the block created the
  // file.
  ASSERT_EQ(restarted->setStorageFile(storageFile), vu::UnitStorage::LoadResult::Loaded);
  bus.plug(restarted);
  Block again{};
  EXPECT_EQ(onTrackingThread([&] { return DownE4(again.data()); }), 1);
  EXPECT_EQ(again, expected);
  // The stored bytes lead back to the numbers of the file: gain -5 as it is, row 16 × 2 = 32 and
  // column -3 × 2 = -6.
  deriveCameraOffsets(again.data());
  EXPECT_EQ(gSettings.dGain, -5);
  EXPECT_EQ(gSettings.dRowStart, 32);
  EXPECT_EQ(gSettings.dColStart, -6);
}

TEST_F(E4ExchangeTest, ProvisionedUnitKeepsItsIdentityAndUninterpretedBytes) {
  const Block before = provisionedBlock();
  ASSERT_TRUE(unit->storage().write(vu::StoredBlock::Configuration, before));
  // The identity in this file differs from the unit's in every byte, so a single byte taken from
  // it would show.
  writeConfigFile("01 02 03 04 05 06 07 08 09 0a 12 -10 20");
  Block expected = before;
  // Gain 12 is decimal and stored as 11. Row -10 is hexadecimal, so -16, and is stored as -17,
  // which is -0x11. Column 0x20 is stored as 0x1F.
  expected[10] = 11;
  expected[11] = static_cast<uint8_t>(-0x11);
  expected[12] = 0x1F;
  expected = withChecksum(expected);

  Block buf{};
  EXPECT_EQ(onTrackingThread([&] { return DownE4(buf.data()) + 2 * UpdateE4(buf.data()); }), 3);
  EXPECT_EQ(storedBlock(), expected);
}

TEST_F(E4ExchangeTest, WithoutAFileNothingIsSent) {
  // The caller's block is provisioned while the unit's memory is still blank. If the block were
  // sent in spite of the missing file, the last comparison would find it in the unit.
  const Block before = provisionedBlock();
  Block buf = before;
  Traced traced;
  EXPECT_EQ(onTrackingThreadTraced([&] { return UpdateE4(buf.data()); }, traced), 0);
  EXPECT_EQ(traced.log, "Into UpdateE4: --------------------No E4 file.");
  EXPECT_TRUE(unit->outputReports().empty());
  EXPECT_EQ(buf, before);
  EXPECT_EQ(storedBlock(), filled(0xFF));
}

TEST_F(E4ExchangeTest, IgnoredFileSendsNothingAndTheBlockStays) {
  const std::string id = kIdentity;
  // Most of these files begin with a complete identity, which must not reach the block when a
  // later number is bad. Row 200 is hexadecimal, so 512, which is beyond the 255 a byte can hold.
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  const Case cases[] = {
      {"empty file", "", "only 0 of 13 numbers"},
      {"short file", id + "5 10", "only 12 of 13 numbers"},
      {"garbage", "a1 b2 c3 d4 e5 f6 07 18 29 3a five 10 20",
       "number 11 (gain) is not a decimal number within 32 bits"},
      {"huge number", "a1 b2 c3 d4 e5 f6 07 18 29 3a 5 123456789ab 20",
       "number 12 (row) is not a hexadecimal number within 32 bits"},
      {"row the block cannot carry", id + "5 200 20", "row 512 is outside -127..255"},
  };
  // Both kinds of unit, because a file's identity would go into a blank block and just its tuning
  // into a provisioned one. Neither may happen with an ignored file.
  for (const Block& before : {filled(0xFF), provisionedBlock()}) {
    ASSERT_TRUE(unit->storage().write(vu::StoredBlock::Configuration, before));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (before[0] == 0xFF ? ", blank unit" : ", provisioned"));
      writeConfigFile(c.text);
      // A new copy for each case, so that a change made in one case cannot hide in the next.
      Block buf = before;
      unit->clearOutputReports();
      Traced traced;
      EXPECT_EQ(onTrackingThreadTraced([&] { return UpdateE4(buf.data()); }, traced), 0);
      EXPECT_EQ(traced.log, std::string("Into UpdateE4: --------------------E4 file openned.\n "
                                        "---------\nE4Config.txt ignored: ") +
                                c.why + "; the unit's block is not written\n");
      EXPECT_TRUE(unit->outputReports().empty());
      // Both ends are checked: the caller's block, which could have been changed without being
      // sent, and the unit's memory below.
      EXPECT_EQ(buf, before);
      EXPECT_EQ(storedBlock(), before);
    }
  }
}

}  // namespace
}  // namespace penwise::test
