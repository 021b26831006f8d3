// libFuzzer entry point for the "Product_Def.dat" reader: an accepted geometry always fits the
// tables' room, a rejected one always says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/config/settings.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile input(data, size);
  std::FILE* file = input.get();
  if (file == nullptr) return 0;

  std::string why;
  auto geometry = penwise::readProductDefinition(file, &why);

  if (!geometry) {
    if (why.empty()) std::abort();
    return 0;
  }
  auto inside = [](int32_t value, int32_t high) { return value >= 1 && value <= high; };
  if (!inside(geometry->TableM, penwise::kMaxTableNodes) ||
      !inside(geometry->TableN, penwise::kMaxTableNodes) ||
      !inside(geometry->STEP_U, penwise::kMaxTableStep) ||
      !inside(geometry->STEP_V, penwise::kMaxTableStep))
    std::abort();
  return 0;
}
