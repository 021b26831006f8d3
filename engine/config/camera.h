// Camera set-up of DX units ("cam.dat", preset, tuning offsets) and the sensitivity switch.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace penwise {

// One register setting of "cam.dat": register number, value high byte, value low byte.
struct CamTriplet {
  uint8_t reg = 0;
  uint8_t high = 0;
  uint8_t low = 0;
  friend bool operator==(const CamTriplet&, const CamTriplet&) = default;
};

// The three triplets in file order; the third is also the DX sensitivity register.
using CamSettings = std::array<CamTriplet, 3>;

// What the engine writes when there is no usable "cam.dat".
inline constexpr CamSettings kDefaultCamSettings = {{{0x35, 0x00, 0x08},  // gain 8
                                                     {0x09, 0x00, 0xD0},
                                                     {0x09, 0x00, 0xD0}}};

// Reads the nine hexadecimal numbers of "cam.dat" (optional 0x, low 8 bits used) from `file`;
// anything after the ninth is not read. Returns no settings when the file does not start with
// nine numbers that each fit 32 bits, with the reason in `whyRejected`: a short or garbled file
// must not put a value on the wire that it does not hold.
std::optional<CamSettings> readCamSettings(std::FILE* file, std::string* whyRejected);

// Adds this unit's tuning offset to a gain, row-start or column-start write, in place (never
// below 0); any other register write is left alone.
void DGain(uint8_t write[4]);
// Writes the window preset (registers 0x01, 0x02, 0x03, 0x22, 0x06).
void PresetCam();
// The DX start-up: the preset, then the three "cam.dat" settings.
void CfgCam();
// Normal and high camera sensitivity, on both unit families.
void SetCamLowS();
void SetCamHighS();

}  // namespace penwise
