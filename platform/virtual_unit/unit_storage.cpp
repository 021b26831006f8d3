// The virtual unit's stored blocks and their file.
#include "platform/virtual_unit/unit_storage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/log.h"

namespace penwise::vu {
namespace {

// Holds the unit's blocks in memory and mirrors them in a text file once useFile() has named one.
// The table kLayout drives the blank state, the parser and the writer alike. useFile() takes over
// the file's blocks only if every line parses, and write() saves a changed copy before making it
// current, so memory never gets ahead of the file. One mutex covers path and blocks and stays held
// during file access.
constexpr const char* kHeader = "penwise-unit-storage 1";
// Far more than the blocks take; a larger file is not one of ours and is not read whole.
constexpr std::streamsize kLargestFile = 64 * 1024;

struct BlockLayout {
  const char* name;
  size_t size;
};
// The rows must keep the order of StoredBlock, whose values index this table and the blocks. Names
// and sizes are part of the file format: changing one makes files with the old line load as
// Corrupt.
constexpr std::array<BlockLayout, kStoredBlockCount> kLayout = {{
    {"calibration", 256},
    {"configuration", 64},
}};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<size_t> blockNamed(const std::string& name) {
  for (size_t i = 0; i < kLayout.size(); ++i)
    if (name == kLayout[i].name) return i;
  return std::nullopt;
}

// One block line: "<name> <size> <hex>"; false when it is not exactly that.
bool parseBlockLine(const std::string& line, std::vector<uint8_t>& bytes, size_t& index) {
  std::istringstream in(line);
  std::string name, size, hex, extra;
  if (!(in >> name >> size >> hex) || (in >> extra)) return false;
  auto found = blockNamed(name);
  // The size is compared as text, so "0256" fails. The length check that follows, 512 digits for a
  // 256-byte block, keeps the loop's indexes inside hex.
  if (!found || size != std::to_string(kLayout[*found].size)) return false;
  if (hex.size() != 2 * kLayout[*found].size) return false;
  bytes.resize(kLayout[*found].size);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The high digit comes first: "a7" gives 10 * 16 + 7 = 167.
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  index = *found;
  return true;
}

}  // namespace

size_t UnitStorage::blockSize(StoredBlock block) {
  return kLayout[static_cast<size_t>(block)].size;
}

UnitStorage::Blocks UnitStorage::blank() {
  Blocks blocks;
  for (size_t i = 0; i < kLayout.size(); ++i) blocks[i].assign(kLayout[i].size, kErased);
  return blocks;
}

UnitStorage::UnitStorage() : blocks_(blank()) {}

UnitStorage::LoadResult UnitStorage::useFile(std::string path) {
  std::lock_guard guard(lock_);
  path_ = std::move(path);
  // Blank before anything can fail, so both NoFile and Corrupt leave a blank unit. The path is
  // kept in either case, and the next write replaces the file.
  blocks_ = blank();
  std::ifstream in(path_, std::ios::binary);
  if (!in) return LoadResult::NoFile;
  // One byte more than the limit is asked for, so that a file over the limit shows as 65537 bytes
  // and is refused.
  std::string content(kLargestFile + 1, '\0');
  in.read(content.data(), kLargestFile + 1);
  content.resize(static_cast<size_t>(in.gcount()));

  Blocks loaded = blank();
  std::array<bool, kStoredBlockCount> seen{};
  bool whole = content.size() <= static_cast<size_t>(kLargestFile) && !content.empty() &&
               content.back() == '\n';
  std::istringstream lines(content);
  std::string line;
  if (whole) whole = std::getline(lines, line) && line == kHeader;
  // A header alone is a whole file with every block erased. A second line for the same block
  // counts as damage.
  while (whole && std::getline(lines, line)) {
    std::vector<uint8_t> bytes;
    size_t index = 0;
    whole = parseBlockLine(line, bytes, index) && !seen[index];
    if (whole) {
      seen[index] = true;
      loaded[index] = std::move(bytes);
    }
  }
  if (!whole) {
    platform::platformLog("unit storage %s is damaged; the unit starts blank", path_.c_str());
    return LoadResult::Corrupt;
  }
  blocks_ = std::move(loaded);
  return LoadResult::Loaded;
}

std::string UnitStorage::file() const {
  std::lock_guard guard(lock_);
  return path_;
}

std::vector<uint8_t> UnitStorage::read(StoredBlock block) const {
  std::lock_guard guard(lock_);
  return blocks_[static_cast<size_t>(block)];
}

bool UnitStorage::write(StoredBlock block, std::span<const uint8_t> bytes) {
  if (bytes.size() != blockSize(block)) return false;
  std::lock_guard guard(lock_);
  Blocks next = blocks_;
  next[static_cast<size_t>(block)].assign(bytes.begin(), bytes.end());
  if (!path_.empty() && !saveLocked(next)) return false;
  blocks_ = std::move(next);
  return true;
}

bool UnitStorage::saveLocked(const Blocks& blocks) const {
  std::string text = std::string(kHeader) + '\n';
  for (size_t i = 0; i < kLayout.size(); ++i) {
    if (std::all_of(blocks[i].begin(), blocks[i].end(), [](uint8_t b) { return b == kErased; }))
      continue;
    text += kLayout[i].name;
    text += ' ' + std::to_string(kLayout[i].size) + ' ';
    for (uint8_t b : blocks[i]) {
      static constexpr char kDigits[] = "0123456789abcdef";
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    text += '\n';
  }

  const std::string temporary = path_ + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  // Each step runs only if the one before it succeeded. The data is synced before the rename, or a
  // crash could leave the final name on contents that never reached the disk.
  bool written = out && std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                 std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  // Kept at once, because fclose and remove may change errno. A failing close replaces it only if
  // all went well until then.
  int error = errno;
  if (out && std::fclose(out) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && std::rename(temporary.c_str(), path_.c_str()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    if (out) std::remove(temporary.c_str());
    platform::platformLog("unit storage %s cannot be written: %s", path_.c_str(),
                          std::strerror(error));
  }
  return written;
}

}  // namespace penwise::vu
