// The unit's 64-byte E4 configuration block: reading, checksum, rewriting from "E4Config.txt",
// and the camera offsets it gives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace penwise {

inline constexpr int kE4BlockSize = 64;
inline constexpr int kE4IdentityBytes = 10;  // bytes 0 to 9

// S over bytes 0 to 61: the sum of (b[i] + 13) × (b[i+1] + 3) for i = 0 to 60, in 32-bit
// unsigned arithmetic. Byte 62 carries bits 15 to 8 of it, byte 63 bits 7 to 0.
uint32_t e4Checksum(const uint8_t block[kE4BlockSize]);

// Tracking thread. Reads the unit's block into `block`; 1 when its checksum is right or it is
// blank (bytes 0 to 4 all 0xFF), else 0. `block` holds the received bytes either way.
int DownE4(uint8_t block[kE4BlockSize]);
// Tracking thread. Stores the checksum into bytes 62 and 63 and sends the block; always 1 (the
// unit does not confirm).
int UpE4(uint8_t block[kE4BlockSize]);
// Tracking thread. Applies "E4Config.txt" to the block just read by DownE4 and writes it with
// UpE4; 1 when it did. 0, with nothing sent, when there is no file or the file is ignored
// because it does not give all thirteen values (see readE4Config).
int UpdateE4(uint8_t block[kE4BlockSize]);

// Sets dGain, dRowStart and dColStart of the settings record from bytes 10 to 12, each read as a
// signed 8-bit number: dGain = b + 1, dRowStart and dColStart = 2 × b + 2.
void deriveCameraOffsets(const uint8_t block[kE4BlockSize]);

// The thirteen values of "E4Config.txt", each within what the block can carry back unchanged.
struct E4Config {
  uint8_t identity[kE4IdentityBytes] = {};  // low 8 bits of each hexadecimal value
  int32_t gain = 0;                         // clamped to kE4GainLimit
  int32_t row = 0;
  int32_t column = 0;
};

inline constexpr int32_t kE4GainLimit = 32;  // the gain is clamped to −32 … 32
// A row or column offset r is stored as (r − 1) modulo 256 and read back as a signed byte: −127
// … 128 come back as r, and 129 … 255 are the same byte written as hexadecimal (0xFE for −2);
// anything else would silently become another offset.
inline constexpr int32_t kE4OffsetLow = -127;
inline constexpr int32_t kE4OffsetHigh = 255;

// Reads the thirteen whitespace-separated numbers of "E4Config.txt" from `file`: ten identity
// bytes (hexadecimal, optional 0x), the gain (signed decimal), the row and the column offsets
// (hexadecimal, optionally signed). Nothing after the thirteenth number is read. Returns no
// configuration, with the reason in `whyRejected`, when the file holds fewer than thirteen
// numbers, a token that is not a whole number of its form within 32 bits, or a row or column
// outside kE4OffsetLow … kE4OffsetHigh: such a file is ignored as a whole, so that no value that
// was not in it reaches the unit.
std::optional<E4Config> readE4Config(std::FILE* file, std::string* whyRejected);

// Puts the file's values into a block: bytes 0 to 12 of a blank block (byte 0 is 0xFF), bytes
// 10 to 12 only of a provisioned one, whose identity stays. Gain, row and column go in as
// (value − 1) modulo 256. The checksum is left to UpE4.
void applyE4Config(const E4Config& config, uint8_t block[kE4BlockSize]);

}  // namespace penwise
