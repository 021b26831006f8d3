// Frame dispatch, the calibration sampler and the taking of a new calibration into use.
#include "engine/pointer/frame_dispatch.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "engine/calibration/calibration_block.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/light_border.h"
#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/event_output.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

DispatchState gDispatch;

void resetFrameDispatchForTest() {
  gDispatch = DispatchState{};
}

namespace {

constexpr int kStoredTargets = static_cast<int>(std::size(EngineSettings{}.Ul));

void dispatchToPointer(int on) {
  if (gSettings.doubleK)
    MouseB_SignK(on);
  else if (gSettings.RSimu)
    MouseB_1K_RSim(on);
  else
    MouseB_1KnoRSim(on);
}

void logSamples(const char* label, const double* values, int n) {
  std::string text = label;
  char one[64];
  for (int k = 0; k < n; ++k) {
    std::snprintf(one, sizeof one, "%5.2f", values[k]);
    text += one;
  }
  platform::diagText(text);
}

// The calibration thread reports the run once it knows what became of the block; the
// "EndOfStarting" of the new tables must come after that report, not before it.
void waitForRunReport() {
  while (gCalibration.runReportPending.load()) {
    if (gConnection.pphidDeviceInterface.load(std::memory_order_acquire) == nullptr)
      throw TrackingThreadEnd{};
    platform::sleepMs(10);
  }
}

void finishCalibration(int stored) {
  auto& s = gSettings;
  moveCursorToPoint(static_cast<float>(gGrid.scrX / 2), static_cast<float>(gGrid.scrY / 2));
  platform::diagLine("\nLast point --------------------------------------");
  Hold();
  platform::sleepMs(1000);
  Hold();

  logSamples("\nUlB:", s.Ul, stored);
  logSamples("\nVlB:", s.Vl, stored);
  platform::diagText("\n");
  platform::diag("\nrefN=%d %d, sideSpace=%d\n", s.refNx, s.refNy, s.sideSpace);

  uint8_t image[kCalBlockSize] = {};
  CalcEU(s.refNx, s.refNy, s.sideSpace, s.Ul, s.Vl, image);
  platform::diag("For saving: %2x %2x %2x %2x \n", image[0], image[1], image[2], image[3]);

  platform::diagLine("\nLast point A --------------------------------------");
  int stored_ = UpCAL(image);
  platform::diagLine("\nLast point B --------------------------------------");
  platform::diag("UpCal =%d\n", stored_);
  platform::diagLine("\nLast point C --------------------------------------");
  gCalibration.blockStore = stored_ == 1 ? kBlockStored : kBlockNotStored;
  waitForRunReport();

  // A refused store does not stop the new calibration from being used until the unit is
  // reconnected; tables that cannot be built keep the old ones and their border tables.
  if (Calc_TB()) CalcBD0();
  SaveBD0(gTables.BdrL0, gTables.BdrR0);

  if (gServices.mainThread && hidCtrller) {
    SlateHIDController* controller = hidCtrller;
    gServices.mainThread->post([controller] { controller->hideWaitWnd(); });
  }
  Run();
  platform::diagLine("\nSystem running ......");
  // A touch the machines held back before the calibration (or from its last target) is not
  // clicked at the next touch.
  forgetHeldBackTouches();
  gCalibration.InCalibB = 0;
}

// The display clears the flag when it moves to the next target or a calibration is cancelled;
// a unit that goes away meanwhile ends the tracking thread as a waiting read would.
void waitForNextTarget() {
  while (gCalibration.gotoNextCalibratePos.load()) {
    if (gConnection.pphidDeviceInterface.load(std::memory_order_acquire) == nullptr)
      throw TrackingThreadEnd{};
    platform::sleepMs(100);
  }
}

void sample(int on) {
  auto& d = gDispatch;
  auto& s = gSettings;
  switch (d.pointPH) {
    case 0:
      if (!on) d.pointPH = 1;
      return;
    case 1:
    case 2:
    case 3:
      if (!on) {
        d.pointPH = 1;
        return;
      }
      d.smpX[d.pointPH] = SPOT.x;
      d.smpY[d.pointPH] = SPOT.y;
      ++d.pointPH;
      return;
    default:
      break;
  }
  if (!on) {
    d.pointPH = 1;
    return;
  }
  d.smpX[4] = SPOT.x;
  d.smpY[4] = SPOT.y;
  d.pointPH = 0;
  gCalibration.gotoNextCalibratePos = 1;
  // The grid holds at most 7 × 7 targets; a grid changed under a running calibration must not
  // write past the samples.
  if (d.lN < kStoredTargets) {
    s.Ul[d.lN] = (d.smpX[1] + d.smpX[2] + d.smpX[3]) / 3.0;
    s.Vl[d.lN] = (d.smpY[1] + d.smpY[2] + d.smpY[3]) / 3.0;
    ++d.lN;
  }
  platform::sleepMs(500);
  if (d.calibJ == s.refNx - 1 && d.calibI == s.refNy - 1) finishCalibration(d.lN);
  if (d.calibJ >= s.refNx - 1) {
    ++d.calibI;
    d.calibJ = 0;
  } else {
    ++d.calibJ;
  }
  waitForNextTarget();
}

}  // namespace

void leaveCalibrationMode() {
  auto& c = gCalibration;
  const bool inRun = c.InCalibB.exchange(0) != 0;
  const bool requested = c.CalibBStart.exchange(0) != 0;
  c.startDraw = 0;
  c.gotoNextCalibratePos = 0;
  auto& d = gDispatch;
  d.InABD = 0;
  d.pointPH = 0;
  d.calibI = d.calibJ = d.lN = 0;
  // A run whose sampler is gone waits for targets, or an answer to its block, that never come.
  // One whose block the unit has answered ends by itself.
  if ((inRun || requested) && c.blockStore == kBlockStorePending && hidCtrller &&
      hidCtrller->isCalibrating())
    hidCtrller->cancelCalibrating();
}

void SignB(int on) {
  auto& c = gCalibration;
  auto& d = gDispatch;
  if (!c.InCalibB) {
    if (c.CalibBStart) {
      c.CalibBStart = 0;
      c.InCalibB = 1;
      d.InABD = 1;
      d.calibI = d.calibJ = d.pointPH = d.lN = 0;
      platform::diagLine("Calibrate B ------------------------");
      return;
    }
    dispatchToPointer(on);
    return;
  }
  if (d.InABD) {
    Hold();
    DoABD_ChB(gTables.BdrL0, gTables.BdrR0);
    Run();
    d.InABD = 0;
    c.startDraw = 1;
    return;
  }
  sample(on);
}

}  // namespace penwise
