// The driver's demonstration: an uncalibrated virtual unit is calibrated by its pen, unplugged and
// plugged in again, and then drawn on, with no one at the screen.
#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "platform/notification_center.h"

namespace penwise {

class AppController;
class VirtualUnitRun;

class DemoScript : public QObject {
 public:
  // Follows the controller's notices from now on; the unit must not have been plugged in yet
  // (the script plugs it in when start() runs).
  DemoScript(AppController& controller, VirtualUnitRun& unit, platform::NotificationCenter& center,
             QObject* parent = nullptr);
  ~DemoScript() override;

  // Plugs the unit in. The application ends once the session has been played (status 0), or
  // when a step fails or the whole run takes longer than `limitMs` real milliseconds (status 1).
  void start(int limitMs = 180000);

  enum class Step { Starting, Calibrating, TakingIntoUse, Unplugged, Restarting, Drawing, Done };
  Step step() const { return step_; }

 private:
  void onEndOfStarting();
  void onCalibrationEnd();
  void onPresenceChange();
  void waitForThePen();
  void finish(int status, const char* why);

  AppController& controller_;
  VirtualUnitRun& unit_;
  platform::NotificationCenter& center_;
  std::vector<platform::NotificationCenter::Token> observers_;
  Step step_ = Step::Starting;
};

// Checks the calibration once the unit first runs, as the menu entry does (a virtual unit's pen
// touches the check's targets), prints the outcome on standard output and quits: status 0 once
// the check has its five landings, 1 when it cannot be had. With a pictures folder, leaves the
// check's result there, and the Camera View as the unit sees the board.
class CheckScript : public QObject {
 public:
  CheckScript(AppController& controller, platform::NotificationCenter& center,
              std::string picturesFolder, QObject* parent = nullptr);
  ~CheckScript() override;

 private:
  void startCheck();
  void waitForTheCheck(int pollsLeft);
  void finish(int status);

  AppController& controller_;
  platform::NotificationCenter& center_;
  std::string pictures_;
  platform::NotificationCenter::Token started_ = 0;
};

}  // namespace penwise
