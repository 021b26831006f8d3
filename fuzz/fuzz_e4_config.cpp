// libFuzzer entry point for the "E4Config.txt" reader: an accepted file always gives values the
// block carries back unchanged, a rejected one always says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/config/e4_block.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile input(data, size);
  std::FILE* file = input.get();
  if (file == nullptr) return 0;

  std::string why;
  auto config = penwise::readE4Config(file, &why);

  if (!config) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (config->gain < -penwise::kE4GainLimit || config->gain > penwise::kE4GainLimit) std::abort();
  for (int32_t offset : {config->row, config->column})
    if (offset < penwise::kE4OffsetLow || offset > penwise::kE4OffsetHigh) std::abort();

  // Through a block and back, each tuning value is the file's again.
  uint8_t block[penwise::kE4BlockSize];
  for (uint8_t& b : block) b = 0xFF;
  penwise::applyE4Config(*config, block);
  for (int i = 0; i < penwise::kE4IdentityBytes; ++i)
    if (block[i] != config->identity[i]) std::abort();
  // Row and column may be written as the byte of a negative offset (0xFE for -2): they come
  // back the same modulo 256.
  if (static_cast<int8_t>(block[10]) + 1 != config->gain ||
      (static_cast<int8_t>(block[11]) + 1 - config->row) % 256 != 0 ||
      (static_cast<int8_t>(block[12]) + 1 - config->column) % 256 != 0)
    std::abort();
  return 0;
}
