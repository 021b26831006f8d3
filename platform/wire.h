// What the driver and the unit's firmware share on the wire: identifiers and scrambling values.
// The built-in values are the virtual unit's; a unit with other firmware brings a profile file,
// and the driver, the virtual unit and the udev rule then all use that one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penwise::wire {

// The built-in unit's USB identity (the packaged udev rule is made from these two lines).
constexpr uint16_t kVendorId = 0x1d50;
constexpr uint16_t kProductId = 0x6a11;
// The HID interface the unit talks on: vendor-defined page, usage 1.
constexpr uint32_t kUsagePage = 0xFF00;
constexpr uint32_t kUsage = 1;

// The built-in scrambling of the data frame's U and V words.
constexpr uint16_t kMaskU = 0x5A3C;
constexpr uint16_t kMaskV = 0x3C5A;

// One 16-bit addend per word of the border-table upload.
inline constexpr size_t kBorderAddendCount = 319;
using BorderAddends = std::array<uint16_t, kBorderAddendCount>;

constexpr BorderAddends kBuiltInBorderAddends = [] {
  BorderAddends addends{};
  // A fixed pseudo-random sequence (xorshift32 from a fixed seed): it only has to be the same on
  // both ends.
  uint32_t state = 0x2545F491u;
  for (auto& a : addends) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    a = static_cast<uint16_t>(state >> 16);
  }
  return addends;
}();

struct UnitProfile {
  uint16_t vendorId = kVendorId;
  uint16_t productId = kProductId;
  uint16_t maskU = kMaskU;
  uint16_t maskV = kMaskV;
  BorderAddends borderAddends = kBuiltInBorderAddends;
  bool operator==(const UnitProfile&) const = default;
};

// The profile file's name in the settings folder.
inline constexpr char kUnitProfileFile[] = "unit-profile.json";

// The profile in use: the built-in one until useUnitProfile replaces it. Read on every frame, so
// it is a plain load; replacing it while a unit streams is safe, but a connection should not see
// two profiles, so the driver sets it once, before it looks for a unit.
const UnitProfile& unitProfile();
void useUnitProfile(const UnitProfile& profile);

// A profile file's text: a JSON object with exactly the keys "vendorId", "productId", "maskU" and
// "maskV" (each four hexadecimal digits, as lsusb shows identifiers) and "borderAddends" (319
// integers from 0 to 65535). None when anything is missing, extra or out of range, with the
// reason in `why`.
std::optional<UnitProfile> parseUnitProfile(std::string_view text, std::string& why);
// The same profile written in that form.
std::string unitProfileText(const UnitProfile& profile);

// The udev rule that lets the user at the seat open the profile's unit and the uinput device.
std::string udevRule(const UnitProfile& profile);

}  // namespace penwise::wire
