// Light detection, the unit's stray-light handling and the border-table upload.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace penwise {

// The border tables' entries: one per band of camera rows.
constexpr int kBorderBuckets = 320;

inline constexpr int kBorderMessageSize = 640;
// Words 0 to 318 carry the entries; entry 319 stays behind.
inline constexpr int kBorderWordsSent = 319;
using BorderMessage = std::array<uint8_t, kBorderMessageSize>;

// Rewrites both tables in place as the unit takes them (scaled for the unit family, the check
// entries 311 and 312 set, every sent entry at most 255) and returns the upload message.
// An entry that scales below 0 is sent as 0: the unit has no room for it.
BorderMessage buildBorderMessage(std::span<int32_t, kBorderBuckets> left,
                                 std::span<int32_t, kBorderBuckets> right, bool dxUnit);

// Uploads the left and right border tables (rewritten as sent): 1 when the unit confirms, else 0.
int SaveBD0(std::span<int32_t, kBorderBuckets> left, std::span<int32_t, kBorderBuckets> right);
// 1 when the unit, streaming for a second at high sensitivity, reports anything but empty
// frames; leaves the unit held.
int DetectLight();
void DoABD_Stray_ES();
// The light handling at the start of a calibration: leaves the open table in the unit (and in
// `left` and `right`), the unit held and the camera at normal sensitivity.
void DoABD_ChB(std::span<int32_t, kBorderBuckets> left, std::span<int32_t, kBorderBuckets> right);

}  // namespace penwise
