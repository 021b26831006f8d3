// The calibration procedure, and the device controller's calibration methods that forward to it.
#include "engine/calibration/calibration_procedure.h"

#include <thread>

#include "engine/calibration/calibration_display.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/reference_grid.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

namespace {

constexpr double kStartDrawPollMs = 10;
constexpr double kTargetPollMs = 100;
constexpr double kTargetDonePauseMs = 500;
// Off every screen: the neutral event names no place the user could mean.
constexpr float kOffScreen = -500;
// The unit's answer to a stored block comes about a second after the last target.
constexpr double kStorePollMs = 10;
// The sampler takes a request within a few instructions of reading it.
constexpr double kRequestTakeMs = 10;
// Half the target's box: the display is given the box corner.
constexpr float kTargetHalf = 8;

}  // namespace

CalibrationProcedure& CalibrationProcedure::shared() {
  // Never destroyed: a run's thread may still be ending at process exit.
  static CalibrationProcedure* procedure = new CalibrationProcedure();
  return *procedure;
}

void CalibrationProcedure::setCalibrationDisplay(CalibrationDisplay* display) {
  calibrationDisplay_ = display;
}

void CalibrationProcedure::registerCalibrationObservers() {
  unregisterCalibrationObservers();
  if (!gServices.notifications) return;
  observedCenter_ = gServices.notifications;
  cancelObserver_ =
      observedCenter_->addObserver("CancelCalibrating", [this] { cancelCalibrating(); });
}

void CalibrationProcedure::unregisterCalibrationObservers() {
  if (observedCenter_) observedCenter_->removeObserver(cancelObserver_);
  observedCenter_ = nullptr;
}

bool CalibrationProcedure::waitForEndingRun() {
  std::lock_guard guard(calibrationLock_);
  // The grid is read by the calibration thread without a lock; a run that still waits for the
  // user keeps it. One that is stopped ends within a poll and a target's pause.
  if (calibrationRunning_ && !StopCalibration && !calibrationEnding_) return false;
  if (calibrationThread_.joinable()) calibrationThread_.join();
  return true;
}

void CalibrationProcedure::initHidControlData(int rows, int columns, int sideSpace) {
  if (!waitForEndingRun()) return;
  if (CalibrationDisplay* display = calibrationDisplay_) display->prepare();
  auto& p = gPixelGrid;
  p.CalCol = columns;
  gSettings.sideSpace = sideSpace;
  p.CalRow = rows;
  if (gServices.mainScreen) {
    platform::ScreenSize frame = gServices.mainScreen->size();
    p.scrW = static_cast<float>(frame.width);
    p.scrH = static_cast<float>(frame.height);
  }
  CalcPixelGrid();
  platform::diag("initHidCtrlData: scrW=%f, CalCol=%d, sideSpace=%d, col=%d, xStep=%f, yStep=%f\n",
                 p.scrW, p.CalCol, gSettings.sideSpace, columns, p.xStep, p.yStep);
}

bool CalibrationProcedure::startCalibrate() {
  std::lock_guard guard(calibrationLock_);
  // Two runs would share the display and the hand-over flags.
  if (calibrationRunning_) return false;
  if (calibrationThread_.joinable()) calibrationThread_.join();
  platform::diagLine("Start calibrate rootine. ");
  auto& f = gCalibration;
  f.gotoNextCalibratePos = 0;
  f.startDraw = 0;
  f.blockStore = kBlockStorePending;
  f.runReportPending = 1;
  // A stop that came while no run was waiting (a late Escape, a removal after the last target)
  // is not meant for this run.
  StopCalibration = false;
  calibrationEnding_ = false;
  calibrationRunning_ = true;
  f.CalibBStart = 1;
  calibrationThread_ = std::thread([this] { calibrateThread(); });
  return true;
}

void CalibrationProcedure::calibrateThread() {
  auto& f = gCalibration;
  auto cancel = [&] {
    calibrationEnding_ = true;
    StopCalibration = false;
    f.gotoNextCalibratePos = 0;
    CalibrationSucceed = false;
    CalibrationStored = false;
    isFlashCalPoint = false;
    // A request the sampler has not taken would start a calibration that no display follows,
    // whose sampler would then wait for ever after its first target. The sampler may be taking
    // it right now: it leaves calibration mode again once it had the time to.
    if (f.CalibBStart.exchange(0)) {
      platform::sleepMs(kRequestTakeMs);
      f.InCalibB = 0;
    }
    if (CalibrationDisplay* display = calibrationDisplay_) {
      display->emptyContent();
      display->hide();
    }
    platform::diagLine("calibrate failed");
    endRun();
  };

  if (CalibrationDisplay* display = calibrationDisplay_) display->show();
  while (!f.startDraw) {
    if (StopCalibration) return cancel();
    platform::sleepMs(kStartDrawPollMs);
  }
  platform::diagLine("start Calibrate. ");

  const PixelGrid& p = gPixelGrid;
  bool gridComputed = false;
  for (int posCalX = p.CalRow - 1; posCalX >= 0; --posCalX) {
    for (int posCalY = 0; posCalY < p.CalCol; ++posCalY) {
      const TargetPosition t = targetPosition(posCalY, posCalX);
      const int sideSpace = gSettings.sideSpace;
      platform::diag("xStep=%f, scrW=%f, CalCol=%d, sideSpace=%d -- %f\n", p.xStep, p.scrW,
                     p.CalCol, sideSpace, t.x);
      platform::diag("yStep=%f, scrH=%f, CalRow=%d, sideSpace=%d -- %f\n", p.yStep, p.scrH,
                     p.CalRow, sideSpace, t.y);
      const float cornerX = t.x - kTargetHalf, cornerY = t.y - kTargetHalf;
      if (CalibrationDisplay* display = calibrationDisplay_)
        display->drawBlueCalPoint(cornerX, cornerY);
      isFlashCalPoint = true;
      while (!f.gotoNextCalibratePos) {
        if (StopCalibration) return cancel();
        platform::sleepMs(kTargetPollMs);
        flashCalPoint();
      }
      isFlashCalPoint = false;
      const bool last = posCalX == 0 && posCalY == p.CalCol - 1;
      if (last) calibrationEnding_ = true;
      if (CalibrationDisplay* display = calibrationDisplay_)
        display->drawBlackCalPoint(cornerX, cornerY);
      platform::sleepMs(kTargetDonePauseMs);
      // The sampler reads the virtual grid only after the last target, but a cancelled run
      // gives the tracking thread back to converting readings, which reads the scales. Written
      // while the sampler waits for this flag, the grid reaches it through the flag.
      if (!gridComputed) {
        CalcRefXY_forCal();
        gridComputed = true;
      }
      f.gotoNextCalibratePos = 0;
      emptyMouseEvent();
      platform::diag("calibrateThread: %d %d -------------------\n", posCalX, posCalY);
    }
  }
  platform::diagLine("calibrateThread: End -------------------");
  if (CalibrationDisplay* display = calibrationDisplay_) {
    display->emptyContent();
    display->hide();
  }
  const int32_t store = awaitBlockStore();
  CalibrationSucceed = store != kBlockStorePending;
  CalibrationStored = store == kBlockStored;
  if (store == kBlockStorePending) platform::diagLine("calibrate failed");
  endRun();
}

int32_t CalibrationProcedure::awaitBlockStore() {
  auto& f = gCalibration;
  for (;;) {
    int32_t store = f.blockStore.load();
    if (store != kBlockStorePending) return store;
    // A stop, or a tracking thread that ended (it leaves calibration mode as it goes), means
    // the unit will not answer. The answer may have come just before either.
    if (StopCalibration || !f.InCalibB) {
      StopCalibration = false;
      return f.blockStore.load();
    }
    platform::sleepMs(kStorePollMs);
  }
}

void CalibrationProcedure::endRun() {
  // Cleared before the message: the application may start the next run as it receives it.
  calibrationRunning_ = false;
  if (gServices.mainThread) gServices.mainThread->post([this] { postmessage(); });
  gCalibration.runReportPending = 0;
}

bool CalibrationProcedure::calibrationStored() const {
  return CalibrationStored;
}

void CalibrationProcedure::flashCalPoint() {
  if (!isFlashCalPoint) return;
  if (CalibrationDisplay* display = calibrationDisplay_) display->flashBluePoint();
}

void CalibrationProcedure::postmessage() {
  if (gServices.notifications) gServices.notifications->post("HIDCalibrateSucceed");
}

void CalibrationProcedure::cancelCalibrating() {
  StopCalibration = true;
  gCalibration.InCalibB = 0;
}

void CalibrationProcedure::stopCalibrate() {
  cancelCalibrating();
  platform::diagLine("stop calibrate.");
}

bool CalibrationProcedure::calibrationSucceed() const {
  return CalibrationSucceed;
}

void CalibrationProcedure::emptyMouseEvent() {
  // Meant as a press and release that reach no window: off every screen, without moving the
  // pointer. A window system that injects buttons where the pointer is (X11) would click
  // whatever lies under it, so no press is posted. What is left of it is its use: the event
  // states both buttons up, which releases a button that a pen's press left down (its unit
  // pulled in mid-stroke) and posts nothing otherwise. The pointer device releases its buttons
  // itself when it closes with its unit.
  if (!macosx10_3 || !gServices.windowEvents) return;
  gServices.windowEvents->postMouseEvent(kOffScreen, kOffScreen, false, 2, false, false);
}

bool CalibrationProcedure::isCalibrating() const {
  return calibrationRunning_;
}

void CalibrationProcedure::endCalibrationThread() {
  std::lock_guard guard(calibrationLock_);
  if (calibrationRunning_) cancelCalibrating();
  if (calibrationThread_.joinable()) calibrationThread_.join();
}

// The controller's names for the procedure.

void SlateHIDController::setCalibrationDisplay(CalibrationDisplay* display) {
  CalibrationProcedure::shared().setCalibrationDisplay(display);
}
void SlateHIDController::registerCalibrationObservers() {
  CalibrationProcedure::shared().registerCalibrationObservers();
}
void SlateHIDController::unregisterCalibrationObservers() {
  CalibrationProcedure::shared().unregisterCalibrationObservers();
}
void SlateHIDController::initHidControlData(int rows, int columns, int sideSpace) {
  CalibrationProcedure::shared().initHidControlData(rows, columns, sideSpace);
}
bool SlateHIDController::startCalibrate() {
  return CalibrationProcedure::shared().startCalibrate();
}
void SlateHIDController::calibrateThread() {
  CalibrationProcedure::shared().calibrateThread();
}
void SlateHIDController::flashCalPoint() {
  CalibrationProcedure::shared().flashCalPoint();
}
void SlateHIDController::postmessage() {
  CalibrationProcedure::shared().postmessage();
}
void SlateHIDController::cancelCalibrating() {
  CalibrationProcedure::shared().cancelCalibrating();
}
void SlateHIDController::stopCalibrate() {
  CalibrationProcedure::shared().stopCalibrate();
}
bool SlateHIDController::calibrationSucceed() const {
  return CalibrationProcedure::shared().calibrationSucceed();
}
bool SlateHIDController::calibrationStored() const {
  return CalibrationProcedure::shared().calibrationStored();
}
void SlateHIDController::emptyMouseEvent() {
  CalibrationProcedure::shared().emptyMouseEvent();
}
bool SlateHIDController::isCalibrating() const {
  return CalibrationProcedure::shared().isCalibrating();
}
void SlateHIDController::endCalibrationThread() {
  CalibrationProcedure::shared().endCalibrationThread();
}

}  // namespace penwise
