// Every floor's process-wide state back to its start.
#include "engine/tracking/engine_reset.h"

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/camera_tap.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"

namespace penwise {

// Puts the engine's global state back to its start values, in part through each module's own reset
// function and in part by assigning fresh objects over plain globals. Those assignments take no
// lock, so a running tracking thread could see half-reset records such as SPOT.
void resetEngineForTest() {
  resetReportChannelForTest();
  resetDeviceConnectionForTest();
  resetPresenceWatcherForTest();
  userDidSwitchOut = false;
  macosx10_3 = false;
  gSettings = EngineSettings{};
  gGrid = ReferenceGrid{};
  gPixelGrid = PixelGrid{};
  // These fields are set one by one; blockStore goes back to kBlockStorePending, not to a literal
  // zero.
  gCalibration.CalibBStart = 0;
  gCalibration.InCalibB = 0;
  gCalibration.startDraw = 0;
  gCalibration.gotoNextCalibratePos = 0;
  gCalibration.blockStore = kBlockStorePending;
  gCalibration.runReportPending = 0;
  // Zeroes all of gTables, some 25 MB.
  resetLookupTablesForTest();
  resetPointerMachinesForTest();
  resetFrameDispatchForTest();
  SPOT = SpotRecord{};
  frameCnt = 0;
  gCameraTap.close();
}

}  // namespace penwise
