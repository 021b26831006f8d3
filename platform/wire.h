// What the driver and the unit's firmware share on the wire: identifiers and scrambling values.
#pragma once

#include <array>
#include <cstdint>

namespace penwise::wire {

// The unit's USB identity.
constexpr uint16_t kVendorId = 0x1d50;
constexpr uint16_t kProductId = 0x6a11;
// The HID interface the unit talks on: vendor-defined page, usage 1.
constexpr uint32_t kUsagePage = 0xFF00;
constexpr uint32_t kUsage = 1;

// Scrambling of the data frame's U and V words.
constexpr uint16_t maskU = 0x5A3C;
constexpr uint16_t maskV = 0x3C5A;

// Addends that scramble the border-table upload: one 16-bit value per word index.
constexpr std::array<uint16_t, 319> kBorderAddends = [] {
  std::array<uint16_t, 319> addends{};
  // A fixed pseudo-random byte sequence (xorshift32 from a fixed seed): it only has to be the
  // same on both ends.
  uint32_t state = 0x2545F491u;
  for (auto& a : addends) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    a = static_cast<uint16_t>(state >> 16);
  }
  return addends;
}();

}  // namespace penwise::wire
