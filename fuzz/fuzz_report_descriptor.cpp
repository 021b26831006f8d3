// libFuzzer entry point for the report descriptor parser, which must stay inside its buffer.
#include <cstddef>
#include <cstdint>

#include "platform/linux/hidraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t usagePage = 0;
  uint32_t usage = 0;
  penwise::platform::linux_::parsePrimaryUsage(data, size, usagePage, usage);
  return 0;
}
