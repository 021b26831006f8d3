// The system version that decides which login-item store porter uses.
#pragma once

#include <optional>

namespace penwise::platform {

// The version as a number whose hexadecimal digits spell it (0x1049 for 10.4.9). Linux has no
// such number: it is a setting, 0x1050 (the band of the shared list of login items) unless
// PENWISE_SYSTEM_VERSION gives another one, in hexadecimal with "0x" or in decimal. None when
// that setting is not such a number or does not fit 16 bits: the read failed.
std::optional<int> systemVersion();

}  // namespace penwise::platform
