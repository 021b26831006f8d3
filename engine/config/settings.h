// The engine settings record and the settings files that fill it: "hw.txt" and "Product_Def.dat".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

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

constexpr bool isDXUnit(int32_t type) { return (type & 0xF0) >= 0x30; }

using SettingsFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens a settings file that lies next to the application folder; null when it cannot be opened.
SettingsFile GetFilePath(const char* name);
int CheckHW();
void DefineTable();

}  // namespace penwise
