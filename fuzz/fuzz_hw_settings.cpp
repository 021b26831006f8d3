// libFuzzer entry point for the "hw.txt" reader: any bytes give only values that were in them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/config/settings.h"
#include "fuzz/memory_file.h"

namespace {

// The "hw.txt" fields in file order.
bool holdsDefault(const penwise::EngineSettings& s, const penwise::EngineSettings& d, int pair) {
  switch (pair) {
    case 0:
      return s.rowStart == d.rowStart;
    case 1:
      return s.camH == d.camH;
    case 2:
      return s.rowMode == d.rowMode;
    case 3:
      return s.BuffThr == d.BuffThr;
    case 4:
      return s.bRate == d.bRate;
    case 5:
      return s.bwuse == d.bwuse;
    case 6:
      return s.maxW == d.maxW;
    case 7:
      return s.presetCam == d.presetCam;
    case 8:
      return s.oem == d.oem;
    case 9:
      return s.Side == d.Side;
    case 10:
      return s.SmpAlg == d.SmpAlg;
    case 11:
      return s.dL == d.dL;
    case 12:
      return s.dR == d.dR;
    case 13:
      return s.dT == d.dT;
    case 14:
      return s.dB == d.dB;
    case 15:
      return s.maxOn == d.maxOn;
    case 16:
      return s.BeepOn == d.BeepOn;
    case 17:
      return s.DotOn == d.DotOn;
    case 18:
      return s.spareX == d.spareX;
    case 19:
      return s.spareY == d.spareY;
    case 20:
      return s.moveThr == d.moveThr;
    case 21:
      return s.replaySpeed == d.replaySpeed;
    case 22:
      return s.VInfo == d.VInfo;
    case 23:
      return s.Bar == d.Bar;
    case 24:
      return s.RSimu == d.RSimu;
    case 25:
      return s.doubleK == d.doubleK;
    // An index without a case passes unchecked, so a newly compared field needs both a case here
    // and a higher bound in the caller's loop.
    default:
      return true;
  }
}

}  // namespace

// Reads the input into fresh settings and compares them with an untouched default set; an abort is
// the only sign of failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile input(data, size);
  std::FILE* file = input.get();
  if (file == nullptr) return 0;

  const penwise::EngineSettings defaults;
  penwise::EngineSettings settings;
  int taken = penwise::readHardwareSettings(file, settings);

  if (taken < 0 || taken > 29) std::abort();
  // The count taken is also the index of the first field not reached: with 3 taken, rowStart, camH
  // and rowMode may differ, while BuffThr onwards must equal the defaults. Counts of 26 to 29 skip
  // the loop.
  for (int pair = taken; pair < 26; ++pair)
    if (!holdsDefault(settings, defaults, pair)) std::abort();
  // The loop skips fields that were taken, so a NaN or infinity read into one of these would pass
  // it unnoticed.
  if (!std::isfinite(settings.BeepOn) || !std::isfinite(settings.spareX) ||
      !std::isfinite(settings.spareY))
    std::abort();
  // Holds for defaults and read values alike: a maxOn of 150 passes, 120 aborts.
  if (settings.bRate % 100 != 0 || settings.maxOn % 50 != 0) std::abort();
  // These three lie outside the compared fields and must stay zero whatever the input.
  if (settings.TableM != 0 || settings.HW_Type != 0 || settings.refNx != 0) std::abort();
  return 0;
}
