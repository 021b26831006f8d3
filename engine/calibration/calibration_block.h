// The unit's 256-byte calibration block: reading it, decoding it, and storing a new one.
#pragma once

#include <cstdint>

namespace penwise {

struct EngineSettings;

constexpr int kCalBlockSize = 256;

// The block's last byte: the sum of bytes 0 to 254 plus 0x63, modulo 256.
uint8_t calBlockChecksum(const uint8_t block[kCalBlockSize]);

// Reads the unit's block into buf; 1 when its checksum is right, else 0 (buf holds the bytes
// either way).
int DownCAL(uint8_t buf[kCalBlockSize]);
// Fills refNy, sideSpace, refNx and, for a usable block, Ul and Vl of the settings record;
// 1 when the grid is usable, else 0. `channel` only labels the log lines.
int DecCAL(const uint8_t buf[kCalBlockSize], char channel);
// Whether the decoded readings (Ul, Vl of refNx × refNy targets) can be a calibration run's: each
// inside the camera's field, and neighbouring targets making cells that all turn the same way.
// A reading outside the field, two targets seen at one place or a folded grid mean a block that
// no run wrote (damaged or random data whose checksum happens to fit), which would send the
// pointer anywhere. Logs why when it is not.
bool plausibleCalibration(const EngineSettings& settings);
// Sets the checksum byte of image and stores it in the unit; 1 when the unit confirms, else 0.
int UpCAL(uint8_t image[kCalBlockSize]);

}  // namespace penwise
