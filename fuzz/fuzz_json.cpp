// libFuzzer entry point for the preference files' JSON reader: any bytes in a preference file
// are read or refused without harm, and what is read writes back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace penwise::platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parseJson(text);
  if (!value) return 0;
  auto written = writeJson(*value);
  // Everything the reader accepts can be stored again, and reads back unchanged.
  if (!written) std::abort();
  auto again = parseJson(*written);
  if (!again || !(*again == *value)) std::abort();
  return 0;
}
