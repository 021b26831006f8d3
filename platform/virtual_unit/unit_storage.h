// The virtual unit's non-volatile memory: the blocks it keeps across power cycles, in a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace penwise::vu {

// The blocks the unit keeps, each with an entry in the layout table of unit_storage.cpp. A block
// added later reads as blank from files written before it existed.
enum class StoredBlock {
  Calibration,    // 256 bytes: sent on 'd', replaced on 'v'
  Configuration,  // 64 bytes, the E4 block: sent on 'e', replaced on 'a'
};
inline constexpr size_t kStoredBlockCount = 2;

// The blocks in memory and, once a file is given, in that file. A block that was never written
// reads as erased memory: every byte 0xFF.
//
// The file is text, so that a support engineer can read it: the line "penwise-unit-storage 1",
// then one line per block that holds anything but erased memory: its name, its size in bytes
// and its bytes as lowercase hex, separated by single blanks. A block without a line is erased;
// that keeps files of units that never got a block, or of versions that did not know it, as
// they were. The file is rewritten whole and atomically (temporary file, then rename) on every
// write, so that a crash leaves the old or the new contents, never a mix.
class UnitStorage {
 public:
  static constexpr uint8_t kErased = 0xFF;
  static size_t blockSize(StoredBlock block);

  enum class LoadResult {
    Loaded,   // the file's blocks are in use
    NoFile,   // no file yet: a blank unit; the first write makes it
    Corrupt,  // the file is not a whole storage file: a blank unit, and the platform log says so
  };

  UnitStorage();

  // Keeps the blocks in `path` from now on, starting from what the file holds.
  LoadResult useFile(std::string path);
  std::string file() const;

  std::vector<uint8_t> read(StoredBlock block) const;
  // Replaces a block with exactly blockSize(block) bytes. With a file, the file is written
  // first; when that fails (or the size is wrong) the block stays as it was and this is false.
  bool write(StoredBlock block, std::span<const uint8_t> bytes);

 private:
  using Blocks = std::array<std::vector<uint8_t>, kStoredBlockCount>;
  static Blocks blank();
  bool saveLocked(const Blocks& blocks) const;

  mutable std::mutex lock_;
  std::string path_;
  Blocks blocks_;
};

}  // namespace penwise::vu
