// The system version setting.
#include "platform/system_version.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace penwise::platform {

namespace {

constexpr int kDefaultSystemVersion = 0x1050;
constexpr int kLargestSystemVersion = 0xFFFF;

}  // namespace

std::optional<int> systemVersion() {
  const char* setting = std::getenv("PENWISE_SYSTEM_VERSION");
  if (setting == nullptr || *setting == '\0') return kDefaultSystemVersion;
  std::string_view text(setting);
  int base = 10;
  // from_chars does not skip a "0x" prefix, so it is cut off here; without one the digits are
  // decimal, and "1050" gives 0x41A, not 0x1050.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  int version = -1;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), version, base);
  // The end check refuses trailing characters: "4176x" parses as 4176 but stops before the "x". A
  // minus sign does parse, hence the test below zero.
  if (text.empty() || status != std::errc() || end != text.data() + text.size() || version < 0 ||
      version > kLargestSystemVersion)
    return std::nullopt;
  return version;
}

}  // namespace penwise::platform
