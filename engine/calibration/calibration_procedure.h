// The calibration procedure: a run's thread, which shows the targets one at a time and waits for
// the sampler, and the flags and display of the run. The device controller's calibration methods
// forward here, so that its callers keep one name for the unit's whole life.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/notification_center.h"

namespace penwise {

class CalibrationDisplay;

class CalibrationProcedure {
 public:
  // The one procedure; made on the first call, which comes from the main thread.
  static CalibrationProcedure& shared();

  // The display the runs draw on; null: the drawing goes nowhere.
  void setCalibrationDisplay(CalibrationDisplay* display);
  // Observes "CancelCalibrating" on gServices.notifications, once the services are set; a
  // centre registered on earlier must still exist or have been unregistered from.
  void registerCalibrationObservers();
  void unregisterCalibrationObservers();

  // Main thread. Sets the display's grid; waits for a run that is ending, and leaves the grid of
  // a run that still shows its targets alone.
  void initHidControlData(int rows, int columns, int sideSpace);
  // Starts a run on its own thread; false, with nothing changed, while a run is under way.
  bool startCalibrate();
  // The calibration thread's body.
  void calibrateThread();
  void flashCalPoint();
  // Main thread: posts "HIDCalibrateSucceed".
  void postmessage();
  void cancelCalibrating();
  void stopCalibrate();
  bool calibrationSucceed() const;
  // The last run's block is in the unit. A run can succeed without it: a unit that refuses the
  // block still gets the new tables until it is reconnected.
  bool calibrationStored() const;
  // A neutral mouse event: no press on any back end; on the window path it states both buttons
  // up, so that a button left down by a pen whose unit went is released.
  void emptyMouseEvent();
  // A run has started and not yet asked for its end message.
  bool isCalibrating() const;
  // Stops a run as a cancel does and waits until its thread has ended: process exit and test
  // teardown.
  void endCalibrationThread();

  std::atomic<bool> StopCalibration{false};
  std::atomic<bool> CalibrationSucceed{false};
  std::atomic<bool> isFlashCalPoint{false};
  std::atomic<bool> CalibrationStored{false};

 private:
  CalibrationProcedure() = default;
  bool waitForEndingRun();
  // After the last target: what became of the block, kBlockStorePending when the unit went
  // (or the run was stopped) before it answered.
  int32_t awaitBlockStore();
  void endRun();

  std::atomic<CalibrationDisplay*> calibrationDisplay_{nullptr};
  platform::NotificationCenter* observedCenter_ = nullptr;
  platform::NotificationCenter::Token cancelObserver_ = 0;
  // Guards calibrationThread_ (main thread, exit and teardown).
  std::mutex calibrationLock_;
  std::thread calibrationThread_;
  std::atomic<bool> calibrationRunning_{false};
  // The run will not look at StopCalibration again: it is on its way out.
  std::atomic<bool> calibrationEnding_{false};
};

}  // namespace penwise
