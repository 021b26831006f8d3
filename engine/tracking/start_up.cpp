// The start-up sequence, run once per connection before the unit streams.
#include "engine/tracking/start_up.h"

#include <algorithm>
#include <cstdint>

#include "engine/calibration/calibration_block.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/camera.h"
#include "engine/config/e4_block.h"
#include "engine/config/light_border.h"
#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {
namespace {

// Brings a connected unit from first contact to working position tables. NormStart identifies the
// unit, reads its configuration block and, on DX units, sets up the camera from it. It then either
// stops early for a calibration about to run or loads the stored one and builds the tables. The
// steps communicate through gSettings, gGrid and gTables, so their order matters: screen size,
// reference grid, lookup tables, then border tables.
void logBlock(const char* format, const uint8_t* b) {
  platform::diag(format, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                 b[12]);
}

// Reads the unit's configuration block, with one retry.
bool readConfigurationBlockTwice(uint8_t block[64]) {
  return DownE4(block) || DownE4(block);
}

// The clamp comes before the cast because converting an out-of-range double to int32_t is
// undefined. A width of 1470.5 becomes 1470 and a negative one becomes 0, for which CalcBD0 leaves
// its borders at their starting values.
void takeMainScreenSize() {
  platform::ScreenSize size;
  if (gServices.mainScreen) size = gServices.mainScreen->size();
  // Whole pixels, truncated toward zero.
  gGrid.scrX = static_cast<int32_t>(std::clamp(size.width, 0.0, 100000.0));
  gGrid.scrY = static_cast<int32_t>(std::clamp(size.height, 0.0, 100000.0));
}

constexpr char kNotIdentified[] =
    "The Penwise unit did not identify itself: its answers were missing or garbled twice. Check "
    "the USB cable and the port, plug the unit in again and start Penwise Driver again.";
constexpr char kBlockNotReadBack[] =
    "The Penwise unit's configuration block, rewritten from E4Config.txt, could not be read "
    "back. Check the USB cable, plug the unit in again and start Penwise Driver again.";
constexpr char kNoCalibration[] =
    "The Penwise unit holds no usable calibration, so the pen does not point yet. Calibrate it: "
    "choose \"Calibrate(Normal)\" in the Penwise Driver menu.";

// Zero on both sides differs from the start CalcBD0 uses, where the left border begins at the
// limit of 750 or 1000.
void clearBorderTables() {
  std::fill(std::begin(gTables.BdrL0), std::end(gTables.BdrL0), 0);
  std::fill(std::begin(gTables.BdrR0), std::end(gTables.BdrR0), 0);
}

}  // namespace

void NormStart() {
  platform::diagLine("Norm restart ==========================");
  emptyQueue();

  CheckHW();

  // Both attempts work on a local copy, and the second runs only if the first fails. The settings
  // take the result afterwards, before isDXUnit picks the camera branch.
  UnitType probed{gSettings.HW_Type, gSettings.HW_Ver};
  if (!CheckAXType(probed) && !CheckAXType(probed)) {
    platform::diagLine("PenwiseHID Exit");
    endForUnit(kNotIdentified);
  }
  gSettings.HW_Type = probed.type;
  gSettings.HW_Ver = probed.version;

  DefineTable();

  sendCmd('p');
  platform::sleepMs(200);
  // Empties the queue after the pause, so that reports left from before are not mixed into the
  // block read next.
  drainQueue();

  uint8_t block[64] = {};
  platform::diagLine("DownE4 -------------------------------");
  if (DownE4(block)) {
    platform::diagLine("DownE4 ok");
  } else {
    platform::diagLine("DownE4 fail first. ");
    if (DownE4(block))
      platform::diagLine("DownE4 ok");
    else
      platform::diagLine("DownE4 error, exit!");
  }
  logBlock("ENC=%2x %2x %2x %2x %2x %2x %2x %2x %2x %2x dGain=%2x dRow=%2x dCol=%2x\n", block);

  if (isDXUnit(gSettings.HW_Type)) {
    // After a rewrite the block is read back from the unit, so the offsets below derive from what
    // it now holds.
    if (UpdateE4(block)) {
      platform::sleepMs(200);
      if (!readConfigurationBlockTwice(block)) {
        platform::diagLine("DownE4 error, PenwiseHID Exit!");
        endForUnit(kBlockNotReadBack);
      }
      logBlock("ENC=%2x %2x %2x %2x %2x %2x %2x %2x %2x %2x dGain=%2x dR=%2x dC=%2x\n", block);
    }
    deriveCameraOffsets(block);
    platform::diag("dG=0x%2x=%d  ", block[10], gSettings.dGain);
    platform::diag("dR=0x%2x=%d  ", block[11], gSettings.dRowStart);
    platform::diag("dC=0x%2x=%d\n", block[12], gSettings.dColStart);
    CfgCam();
  }

  if (gCalibration.CalibBStart != 0) {
    // The calibration about to run builds the tables; the stored one is not wanted.
    takeMainScreenSize();
    CalcRefXY();
    return;
  }

  platform::diagLine("DownCAL: -----------------------------");
  uint8_t calibration[kCalBlockSize] = {};
  // DecCAL stands first in the check below, so the block is decoded even when the download failed.
  // The settings can then hold unusable counts, which computeReferenceGrid tests before it fills
  // the grid.
  int downloaded = DownCAL(calibration);
  platform::sleepMs(200);
  drainQueue();
  // A block that fails its checksum is no calibration, whatever its contents decode to.
  bool valid = DecCAL(calibration, 'B') == 1 && downloaded == 1 && plausibleCalibration(gSettings);
  platform::diag("DownCal=%d, %2x %2x %2x %2x \n", downloaded, calibration[0], calibration[1],
                 calibration[2], calibration[3]);
  platform::diag("refNx=%d, refNy=%d, space=%d\n", gSettings.refNx, gSettings.refNy,
                 gSettings.sideSpace);

  // Done for a rejected calibration too, since the scales and window do not depend on it: a
  // 2048-pixel width gives 2 pixels per virtual unit. Calc_TB reads the grid and CalcBD0 divides
  // by the scales, so both must come later.
  takeMainScreenSize();
  CalcRefXY();

  // Tables that cannot be built for this geometry count as no calibration at all.
  if (valid && Calc_TB()) {
    CalcBD0();
    platform::sleepMs(200);
    drainQueue();
    // The result only decides the log line; start-up is complete either way.
    bool saved = SaveBD0(gTables.BdrL0, gTables.BdrR0);
    platform::sleepMs(500);
    if (saved) platform::diagLine("SBD0 ok!");
    return;
  }
  platform::diagLine(
      "Calibration data channel seems incorrect. \nPlease do Calibration or try to restart the "
      "program...\n");
  tellUser(kNoCalibration);
  // Only the borders are cleared; the maps in gTables keep their contents.
  clearBorderTables();
  SaveBD0(gTables.BdrL0, gTables.BdrR0);
  platform::sleepMs(500);
}

}  // namespace penwise
