// The engine settings record and the settings files that fill it: "hw.txt" and "Product_Def.dat".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace penwise {

struct EngineSettings {
  // "hw.txt", in file order.
  int32_t rowStart = 200;
  int32_t camH = 1239;
  int32_t rowMode = 0x22;
  int32_t BuffThr = 88;
  int32_t bRate = 0;  // file value × 100
  int32_t bwuse = 0;
  int32_t maxW = 16;
  int32_t presetCam = 0;
  int32_t oem = 0;
  int32_t Side = 0;
  int32_t SmpAlg = 0;
  int32_t dL = 0, dR = 0, dT = 0, dB = 0;
  int32_t maxOn = 0;  // file value × 50
  float BeepOn = 1.0f;
  int32_t DotOn = 0;
  float spareX = 0.0f;
  float spareY = 0.0f;
  int32_t moveThr = 0;
  int32_t replaySpeed = 0;
  int32_t VInfo = 0;
  int32_t Bar = 1;
  int32_t RSimu = 0;
  int32_t doubleK = 1;

  // Camera-table geometry, from "Product_Def.dat" or the unit type.
  int32_t TableM = 0;
  int32_t TableN = 0;
  int32_t STEP_U = 0;
  int32_t STEP_V = 0;

  // From the unit.
  int32_t HW_Type = 0;
  int32_t HW_Ver = 0;
  int32_t dGain = 0;
  int32_t dRowStart = 0;
  int32_t dColStart = 0;

  // The calibration: grid, margin divisor and the camera reading of each target, row by row.
  int32_t refNx = 0;
  int32_t refNy = 0;
  int32_t sideSpace = 0;
  double Ul[49] = {};
  double Vl[49] = {};
};

extern EngineSettings gSettings;

constexpr bool isDXUnit(int32_t type) {
  return (type & 0xF0) >= 0x30;
}

using SettingsFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens a settings file that lies next to the application folder; null when it cannot be opened.
SettingsFile GetFilePath(const char* name);
int CheckHW();
void DefineTable();

// Reads the label/value pairs of "hw.txt" from `file` into `settings`, in file order. Reading
// stops at the first value that is missing or can't be converted (not a number of its form in
// whole, not within 32 bits, or out of 32 bits once scaled); the fields before it keep what was
// read, it and the later ones keep their values. Returns the number of values taken, 0 to 29.
int readHardwareSettings(std::FILE* file, EngineSettings& settings);

// The camera-table geometry of "Product_Def.dat" and of the unit types.
struct TableGeometry {
  int32_t TableM = 0;
  int32_t TableN = 0;
  int32_t STEP_U = 0;
  int32_t STEP_V = 0;
};

// The lookup tables have room for this many nodes along each axis.
inline constexpr int32_t kMaxTableNodes = 800;
// Beyond this step the covered range (nodes × step, scaled further by the position code) would
// no longer be safe to compute in 32 bits; camera readings are below 1000 anyway.
inline constexpr int32_t kMaxTableStep = 1000;

// The tables must reach across at least half of the camera's field (1000 × 800 readings) in each
// direction: a board that fills less of it is out of the pen's reach anyway, and a geometry of a
// few nodes builds tables on which the pointer never moves.
inline constexpr int32_t kMinTableReachU = 500;
inline constexpr int32_t kMinTableReachV = 400;

// Reads the four numbers of "Product_Def.dat" from `file`. Returns no geometry when the file
// can't give one that useful tables can be built with (fewer than four numbers, a count outside
// 1..kMaxTableNodes, a step outside 1..kMaxTableStep, nodes × step short of the minimum reach),
// with the reason in `whyRejected`.
std::optional<TableGeometry> readProductDefinition(std::FILE* file, std::string* whyRejected);

// The built-in geometry of a unit type and version.
TableGeometry unitTableGeometry(int32_t type, int32_t version);

// Puts the settings folder's unit profile in use, when there is one: a unit whose firmware is not
// the built-in one needs its identifiers and scrambling values. A file that is not a whole, valid
// profile is refused with one line on standard error, and the built-in profile stays. Called
// before anything looks for a unit. Returns whether the file's profile is in use.
bool loadUnitProfile();

}  // namespace penwise
