// The shared device controller: device threads, user state, main-thread messages, calibration.
#pragma once

#include <functional>

namespace penwise {

class CalibrationDisplay;

class SlateHIDController;
extern SlateHIDController* hidCtrller;

class SlateHIDController {
 public:
  // The one instance; made on the first call, which comes from the main thread before any
  // other thread exists.
  static SlateHIDController* sharedHIDController();

  void setUserState(bool switchedOut);
  bool getUserState() const;

  // Main thread: post the driver's notifications.
  void postHIDDeviceAddRemoveMessage();
  void hideWaitWnd();

  // Main thread: the device threads of one connection.
  void startHIDDeviceThread();
  // Waits until both threads have ended: process exit, tests.
  void stopHidDeviceThread();
  // Asks both threads to end and returns at once; the tracking thread's pauses are cut short.
  void requestStopHidDeviceThread();
  // No thread of an earlier connection is still running: a start begins without waiting.
  bool deviceThreadsIdle() const;
  bool isReportThreadLaunched() const;

  // The tracking thread's work: the standard body (the tracking loop, installed by whoever wires
  // the program, since this floor cannot name it), unless a test gives the connection another
  // body to run (nullptr gives the standard body back).
  using TrackingBody = std::function<void()>;
  static void setStandardTrackingBody(TrackingBody body);

  // The report thread's body.
  void handleHIDReportThread();

  void setTrackingBody(TrackingBody body);

  // Calibration: forwarders to the calibration procedure, which holds the runs' state (see
  // engine/calibration/calibration_procedure.h for what each does).
  void setCalibrationDisplay(CalibrationDisplay* display);
  void registerCalibrationObservers();
  void unregisterCalibrationObservers();
  void initHidControlData(int rows, int columns, int sideSpace);
  bool startCalibrate();
  void calibrateThread();
  void flashCalPoint();
  void postmessage();
  void cancelCalibrating();
  void stopCalibrate();
  bool calibrationSucceed() const;
  bool calibrationStored() const;
  void emptyMouseEvent();
  bool isCalibrating() const;
  void endCalibrationThread();

 private:
  SlateHIDController();
  void trackingThreadMain(const TrackingBody& body);
  TrackingBody trackingBody_;
};

}  // namespace penwise
