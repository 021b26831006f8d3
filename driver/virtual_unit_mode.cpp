// The virtual unit, its stored calibration and its pen, wired for the driver.
#include "driver/virtual_unit_mode.h"

#include <QTimer>

#include <chrono>

#include "driver/calibration_check_window.h"
#include "platform/clock.h"
#include "tools/stored_calibration.h"

namespace penwise {

namespace {

// The camera the unit and its pen share.
constexpr const char* kPreset = "mild";
// Half the side of a drawn target: the display is given its box corner.
constexpr float kTargetHalf = 8;
constexpr double kStreamStartMs = 400;

}  // namespace

std::chrono::milliseconds streamStartWait() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::scaled(kStreamStartMs));
}

void PenTouchingDisplay::drawBlueCalPoint(float x, float y) {
  shown_.drawBlueCalPoint(x, y);
  // The pen wants the target's centre, from the top left.
  double height = screen_.size().height;
  pen_.touchTarget(x + kTargetHalf, height - (y + kTargetHalf));
}

VirtualUnitRun::VirtualUnitRun(const platform::MainScreen& screen, vu::PenSession session,
                               bool storeCalibration)
    : screen_(screen), session_(std::move(session)), unit_(std::make_shared<vu::VirtualUnit>()) {
  platform::ScreenSize size = screen.size();
  int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
  unit_->setType(0x31, 0x02);
  unit_->setFrameRate(100);
  if (storeCalibration)
    calibrated_ = tools::storeCalibrationForScreen(*unit_, w, h, 5, 5, 5, kPreset);
  pen_.setCamera(kPreset, w, h);
  pen_.attachTo(*unit_);
}

VirtualUnitRun::~VirtualUnitRun() {
  if (center_) center_->removeObserver(startUpObserver_);
  if (touchesCheckTargets_) gCheckServices.targetShown = nullptr;
}

void VirtualUnitRun::plug() {
  bus_.plug(unit_);
}

void VirtualUnitRun::unplug() {
  bus_.unplug(unit_);
}

void VirtualUnitRun::followStartUp(platform::NotificationCenter& center) {
  center_ = &center;
  startUpObserver_ = center.addObserver("EndOfStarting", [this] {
    if (played_ || session_.empty()) return;
    played_ = true;
    QTimer::singleShot(streamStartWait(), &timers_, [this] { pen_.play(session_); });
  });
}

void VirtualUnitRun::touchCheckTargets() {
  touchesCheckTargets_ = true;
  // The check gives the centre from the top left, as the pen wants it.
  gCheckServices.targetShown = [this](double x, double y) { pen_.touchTarget(x, y); };
}

CalibrationDisplay* VirtualUnitRun::wrap(CalibrationDisplay& shown) {
  display_ = std::make_unique<PenTouchingDisplay>(shown, pen_, screen_);
  return display_.get();
}

}  // namespace penwise
