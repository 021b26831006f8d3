// The demonstration's steps, each started by the notice that ends the step before it.
#include "driver/demo_script.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "driver/app_controller.h"
#include "driver/calibration_check_window.h"
#include "driver/camera_view.h"
#include "driver/virtual_unit_mode.h"
#include "engine/calibration/calibration_check.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

namespace {

// A pause as long as `ms` at the driver's time scale.
std::chrono::milliseconds scaledMs(double ms) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::scaled(ms));
}

// Long enough for the driver to see the unit gone and to settle, as a person would unplug.
constexpr double kUnpluggedMs = 1500;
// After the pen's last frame: the frames still queued reach the pointer.
constexpr double kSettleMs = 500;

}  // namespace

// The three notices drive step_ from Starting to Drawing: EndOfStarting begins the calibration,
// the calibration's end leads to TakingIntoUse, the next EndOfStarting to Unplugged, the unit's
// absence to Restarting, and the last EndOfStarting to Drawing. Only the end of the drawing is
// found by polling.
DemoScript::DemoScript(AppController& controller, VirtualUnitRun& unit,
                       platform::NotificationCenter& center, QObject* parent)
    : QObject(parent), controller_(controller), unit_(unit), center_(center) {
  observers_.push_back(center_.addObserver("EndOfStarting", [this] { onEndOfStarting(); }));
  observers_.push_back(center_.addObserver("HIDCalibrateSucceed", [this] { onCalibrationEnd(); }));
  observers_.push_back(center_.addObserver("HIDAddedOrRemoved", [this] { onPresenceChange(); }));
}

DemoScript::~DemoScript() {
  // The callbacks hold this object's address, so none may stay registered after it.
  for (auto token : observers_) center_.removeObserver(token);
}

void DemoScript::start(int limitMs) {
  // Armed before the unit is plugged in, so that a step whose notice never comes still ends the
  // application with status 1. Unlike the script's pauses, the limit does not pass through
  // scaledMs().
  QTimer::singleShot(limitMs, this, [this] { finish(1, "the demonstration took too long"); });
  platform::platformLog("demo: the unit is plugged in; it holds no calibration yet.");
  unit_.plug();
}

// One notice ends three different steps, so step_ picks the action. Each case moves step_ on
// before it sets its timer; a repeated notice then falls to the default and cannot queue the
// action twice.
void DemoScript::onEndOfStarting() {
  switch (step_) {
    case Step::Starting:
      step_ = Step::Calibrating;
      platform::platformLog(
          "demo: the driver asks for a calibration; the pen touches each of the "
          "%d x %d targets.",
          controller_.grids().calQuickR, controller_.grids().calQuickC);
      QTimer::singleShot(streamStartWait(), this, [this] {
        controller_.calibrateQuick();
        controller_.goonCalibrate();
        // Fails at once instead of leaving the run to the time limit.
        if (!controller_.calibrationIsLaunched()) finish(1, "the calibration did not start");
      });
      break;
    case Step::TakingIntoUse:
      // Set before the unit is unplugged, because onPresenceChange() ignores the removal in any
      // other step.
      step_ = Step::Unplugged;
      platform::platformLog(
          "demo: the calibration is in use and stored in the unit; unplugging "
          "the unit.");
      QTimer::singleShot(streamStartWait(), this, [this] { unit_.unplug(); });
      break;
    case Step::Restarting:
      step_ = Step::Drawing;
      platform::platformLog(
          "demo: the start-up read the calibration back from the unit; the pen "
          "draws.");
      QTimer::singleShot(streamStartWait(), this, [this] {
        // The session is handed over before the first poll; polled earlier, a pen with nothing to
        // do yet would count as finished.
        unit_.pen().play(unit_.session());
        waitForThePen();
      });
      break;
    default:
      break;
  }
}

void DemoScript::onCalibrationEnd() {
  if (step_ != Step::Calibrating) return;
  // The notice's name is not taken as proof of success; the result is asked of the controller.
  if (!SlateHIDController::sharedHIDController()->calibrationSucceed()) {
    finish(1, "the calibration failed");
    return;
  }
  // Nothing is started here: the next EndOfStarting carries the script on.
  step_ = Step::TakingIntoUse;
  platform::platformLog("demo: the calibration succeeded.");
}

void DemoScript::onPresenceChange() {
  // The notice stands for arrival and removal alike, so the presence flag must show that the unit
  // is gone.
  if (step_ != Step::Unplugged || gPresence.hasHIDDevice) return;
  step_ = Step::Restarting;
  QTimer::singleShot(scaledMs(kUnpluggedMs), this, [this] {
    platform::platformLog("demo: plugging the unit in again.");
    unit_.plug();
  });
}

// Polls through the event loop instead of blocking, so that the driver goes on working while the
// pen plays.
void DemoScript::waitForThePen() {
  if (!unit_.pen().idle()) {
    QTimer::singleShot(scaledMs(100), this, [this] { waitForThePen(); });
    return;
  }
  QTimer::singleShot(scaledMs(kSettleMs), this, [this] {
    step_ = Step::Done;
    finish(0, "the session has been played");
  });
}

// exit() only tells the event loop to end and then returns, so callers must themselves return
// after a failure.
void DemoScript::finish(int status, const char* why) {
  platform::platformLog("demo: %s; the driver quits.", why);
  QCoreApplication::exit(status);
}

CheckScript::CheckScript(AppController& controller, platform::NotificationCenter& center,
                         std::string picturesFolder, QObject* parent)
    : QObject(parent),
      controller_(controller),
      center_(center),
      pictures_(std::move(picturesFolder)) {
  started_ = center_.addObserver("EndOfStarting", [this] {
    // Only the first EndOfStarting starts a check; a token of 0 marks the notice as used, and the
    // destructor relies on that too.
    if (started_ == 0) return;
    center_.removeObserver(started_);
    started_ = 0;
    // Once the unit streams, as a person would pick the menu entry.
    QTimer::singleShot(streamStartWait(), this, [this] { startCheck(); });
  });
}

CheckScript::~CheckScript() {
  if (started_ != 0) center_.removeObserver(started_);
}

void CheckScript::startCheck() {
  CalibrationCheckLauncher& launcher = CalibrationCheckLauncher::of(controller_);
  launcher.start();
  // start() gives no result, so a missing check is the sign that it could not be shown.
  if (!launcher.check()) {
    std::fprintf(stderr, "penwise-driver: the calibration check has no screen to show on\n");
    finish(1);
    return;
  }
  // A pen at a target lands within a second or so; ten seconds a target is ample.
  waitForTheCheck(static_cast<int>(launcher.check()->targets().size()) * 100);
}

// Each poll waits 100 real milliseconds: five targets give 500 polls, about 50 seconds. The
// launcher is asked anew each time because the check may have been taken away in between.
void CheckScript::waitForTheCheck(int pollsLeft) {
  CalibrationCheckLauncher& launcher = CalibrationCheckLauncher::of(controller_);
  const CalibrationCheck* check = launcher.check();
  // A finished check is accepted even when no polls are left; a check that has gone is a failure
  // at once.
  if (!check || (!check->done() && pollsLeft <= 0)) {
    std::fprintf(stderr, "penwise-driver: the calibration check was not finished\n");
    finish(1);
    return;
  }
  if (!check->done()) {
    QTimer::singleShot(100, this, [this, pollsLeft] { waitForTheCheck(pollsLeft - 1); });
    return;
  }
  const CheckOutcome outcome = check->outcome();
  std::string errors;
  for (double e : outcome.errors) {
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.1f", e);
    errors += figure;
  }
  std::printf("Calibration check: errors%s px; mean %.1f px, worst %.1f px: %s\n", errors.c_str(),
              outcome.mean, outcome.worst,
              outcome.recalibrate ? "calibrate again" : "the calibration is good");
  // Output to a pipe or file is buffered, so this lets a reader have the figures before the
  // pictures are made.
  std::fflush(stdout);
  if (pictures_.empty()) {
    finish(0);
    return;
  }
  // The result as drawn, once the window has painted it.
  QTimer::singleShot(300, this, [this] {
    CalibrationCheckLauncher& shown = CalibrationCheckLauncher::of(controller_);
    const QString folder = QString::fromStdString(pictures_);
    // Must come before leave(), after which there is no check window to grab. A failed save is
    // remembered and the second picture is still tried.
    bool saved = shown.window() && shown.window()->grab().save(folder + "/calibration-check.png");
    shown.leave();
    controller_.startCameraView();
    // The view asks the tracking thread for the grid about once a second: two of its asks.
    QTimer::singleShot(2500, this, [this, folder, saved] {
      CameraView* view = controller_.cameraView();
      const bool viewSaved = view && view->grab().save(folder + "/camera-view.png");
      // Closing hides the view, which stops its timer and closes the camera tap.
      if (view) view->close();
      if (!saved || !viewSaved)
        std::fprintf(stderr, "penwise-driver: the pictures could not be written to %s\n",
                     qPrintable(folder));
      // Either picture missing gives status 1, although the check itself was finished and printed.
      finish(saved && viewSaved ? 0 : 1);
    });
  });
}

void CheckScript::finish(int status) {
  QCoreApplication::exit(status);
}

}  // namespace penwise
