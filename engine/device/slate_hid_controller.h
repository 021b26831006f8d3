// The shared device controller: the device threads, user state and the main-thread messages.
#pragma once

#include <atomic>
#include <functional>

namespace penwise {

// Another user has the console: input reports are dropped until the user returns.
extern std::atomic<bool> userDidSwitchOut;
// The window-system event path is in use instead of the pointer-event service.
extern std::atomic<bool> macosx10_3;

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
  void stopHidDeviceThread();
  bool isReportThreadLaunched() const;

  // The tracking thread's work: the tracking loop, unless a test gives the connection another
  // body to run (nullptr gives the tracking loop back).
  using TrackingBody = std::function<void()>;

  // The report thread's body.
  void handleHIDReportThread();

  void setTrackingBody(TrackingBody body);

 private:
  SlateHIDController();
  void trackingThreadMain(const TrackingBody& body);

  TrackingBody trackingBody_;
};

}  // namespace penwise
