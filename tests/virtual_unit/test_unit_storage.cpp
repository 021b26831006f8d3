// The virtual unit's stored blocks: blank until written, kept in a file, damaged files blank.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/virtual_unit/unit_storage.h"

namespace penwise::vu {
namespace {

namespace fs = std::filesystem;

// What a block reads as before its first write: every byte 0xFF, not zero.
const std::vector<uint8_t> kBlank(256, 0xFF);

// Starts 03, 0a, 11, 18 and wraps modulo 256. Since 7 is odd, the 256 bytes are all different, so
// a shifted, swapped or lost byte shows up in a comparison.
std::vector<uint8_t> countingBlock() {
  std::vector<uint8_t> block(256);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
  return block;
}

// Two lower-case digits per byte, as the storage file has them. The buffer's third char is for the
// terminating zero.
std::string hexOf(const std::vector<uint8_t>& bytes) {
  std::string hex;
  for (uint8_t b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

// Read in binary so that line endings are compared as they are in the file. A file that can't be
// opened gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string& path, const std::string& content) {
  // The stream is a temporary, destroyed at the end of this statement, so the file is complete and
  // closed when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives each test its own directory, named after the test, so that tests don't see each other's
// files. The path points into it, but the file itself doesn't exist until a test or the storage
// writes it.
class UnitStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("unit_storage_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left, since TearDown would not have run
    // then.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "unit.nvm").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::string path;
};

TEST_F(UnitStorageTest, InMemoryUnitStartsBlankAndKeepsWhatItIsGiven) {
  UnitStorage storage;
  EXPECT_EQ(storage.read(StoredBlock::Calibration), kBlank);
  EXPECT_EQ(UnitStorage::blockSize(StoredBlock::Calibration), 256u);
  EXPECT_TRUE(storage.write(StoredBlock::Calibration, countingBlock()));
  EXPECT_EQ(storage.read(StoredBlock::Calibration), countingBlock());
  // Only a whole block replaces the stored one.
  std::vector<uint8_t> shortBlock(255, 0x11);
  EXPECT_FALSE(storage.write(StoredBlock::Calibration, shortBlock));
  std::vector<uint8_t> longBlock(257, 0x11);
  EXPECT_FALSE(storage.write(StoredBlock::Calibration, longBlock));
  EXPECT_EQ(storage.read(StoredBlock::Calibration), countingBlock());
}

// The first unit is gone before the second one loads, so the block can only have come through the
// file. The exact text is checked because it is the format that later units must be able to read:
// a header with the version, then name, size and hex digits on one line.
TEST_F(UnitStorageTest, FileCarriesTheBlocksToTheNextUnit) {
  {
    UnitStorage first;
    EXPECT_EQ(first.useFile(path), UnitStorage::LoadResult::NoFile);
    EXPECT_EQ(first.read(StoredBlock::Calibration), kBlank);
    EXPECT_FALSE(fs::exists(path));  // nothing is written before a block is
    ASSERT_TRUE(first.write(StoredBlock::Calibration, countingBlock()));
  }
  EXPECT_EQ(contentOf(path),
            "penwise-unit-storage 1\ncalibration 256 " + hexOf(countingBlock()) + "\n");
  // No temporary file may stay beside the stored one after a successful write.
  EXPECT_FALSE(fs::exists(path + ".tmp"));

  UnitStorage second;
  EXPECT_EQ(second.useFile(path), UnitStorage::LoadResult::Loaded);
  EXPECT_EQ(second.read(StoredBlock::Calibration), countingBlock());
  EXPECT_EQ(second.file(), path);
}

// Loading is all or nothing: one fault anywhere leaves the unit blank, even where a complete valid
// block comes first, as with the block given twice. A header without blocks counts as loaded, but
// is blank as well.
TEST_F(UnitStorageTest, DamagedFilesGiveABlankUnitThatCanBeWrittenAgain) {
  const std::string header = "penwise-unit-storage 1\n";
  const std::string good = header + "calibration 256 " + hexOf(countingBlock()) + "\n";
  std::string badDigit = good;
  // "calibration 256 " takes 16 characters, so the hex digits begin at offset 16 of the line.
  // Offset 20 is the first digit of the third byte, 0x11. Offset 17 below is the second digit of
  // the first byte, turning 03 into 0A, a valid number refused only for its upper case.
  badDigit[header.size() + 20] = 'g';
  std::string upperCase = good;
  upperCase[header.size() + 17] = 'A';
  struct Case {
    const char* name;
    std::string content;
    UnitStorage::LoadResult result;
  };
  const Case cases[] = {
      {"empty file", "", UnitStorage::LoadResult::Corrupt},
      {"header only: nothing written yet", header, UnitStorage::LoadResult::Loaded},
      {"another version", "penwise-unit-storage 2\n", UnitStorage::LoadResult::Corrupt},
      {"cut in the middle of the block", good.substr(0, good.size() / 2),
       UnitStorage::LoadResult::Corrupt},
      {"last newline missing", good.substr(0, good.size() - 1), UnitStorage::LoadResult::Corrupt},
      {"not a hex digit", badDigit, UnitStorage::LoadResult::Corrupt},
      {"upper-case hex", upperCase, UnitStorage::LoadResult::Corrupt},
      {"size does not match the block",
       header + "calibration 255 " + hexOf(std::vector<uint8_t>(255, 1)) + "\n",
       UnitStorage::LoadResult::Corrupt},
      {"a block this unit does not have", header + "e5 2 0000\n", UnitStorage::LoadResult::Corrupt},
      {"the block twice", good + good.substr(header.size()), UnitStorage::LoadResult::Corrupt},
      {"trailing word", good.substr(0, good.size() - 1) + " x\n", UnitStorage::LoadResult::Corrupt},
      {"binary noise", std::string("\x00\xff\x13penwise\n\x80", 12),
       UnitStorage::LoadResult::Corrupt},
      {"far too large", header + std::string(70000, 'f') + "\n", UnitStorage::LoadResult::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.content);
    UnitStorage storage;
    EXPECT_EQ(storage.useFile(path), c.result);
    EXPECT_EQ(storage.read(StoredBlock::Calibration), kBlank);
    // The unit works on: a new block replaces the damaged file with a good one.
    ASSERT_TRUE(storage.write(StoredBlock::Calibration, countingBlock()));
    // Checked while the storage is still alive, so write() itself must bring the file up to date,
    // not the destructor.
    EXPECT_EQ(contentOf(path), good);
  }
}

// Choosing a file drops the block held in memory, even when that file doesn't exist. The missing
// directory is not noticed by useFile(), which reports NoFile as for a new unit; only write()
// fails, and it must then neither keep the new block in memory nor create the directory.
TEST_F(UnitStorageTest, BlockThatCannotBeWrittenLeavesTheOldOne) {
  UnitStorage storage;
  ASSERT_TRUE(storage.write(StoredBlock::Calibration, countingBlock()));
  std::string unreachable = (dir / "missing" / "unit.nvm").string();
  EXPECT_EQ(storage.useFile(unreachable), UnitStorage::LoadResult::NoFile);
  EXPECT_EQ(storage.read(StoredBlock::Calibration), kBlank);  // what that file holds: nothing
  std::vector<uint8_t> next(256, 0x42);
  EXPECT_FALSE(storage.write(StoredBlock::Calibration, next));
  EXPECT_EQ(storage.read(StoredBlock::Calibration), kBlank);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace penwise::vu
