// libFuzzer entry point for the "Product_Def.dat" reader: an accepted geometry always fits the
// tables' room, a rejected one always says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // fmemopen wants a non-empty buffer; the extra byte is not read
  std::FILE* file = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
  if (file == nullptr) return 0;
  if (size == 0) std::fgetc(file);  // an empty input: leave the stream at its end

  std::string why;
  auto geometry = penwise::readProductDefinition(file, &why);
  std::fclose(file);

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
