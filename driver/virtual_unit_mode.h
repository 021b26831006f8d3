// The driver against a virtual unit inside the process: a unit that holds a calibration, plugged
// in at start, and a pen that plays a session and touches the calibration and check targets.
#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <string>

#include "engine/calibration/calibration_display.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_bus.h"

namespace penwise {

// A display that hands every call on, and has the pen touch each target as it is drawn.
class PenTouchingDisplay final : public CalibrationDisplay {
 public:
  // `screen` gives the height that turns the targets' bottom-left coordinates into the pen's
  // top-left ones.
  PenTouchingDisplay(CalibrationDisplay& shown, vu::PenPlayer& pen,
                     const platform::MainScreen& screen)
      : shown_(shown), pen_(pen), screen_(screen) {}

  void prepare() override { shown_.prepare(); }
  void show() override { shown_.show(); }
  void hide() override { shown_.hide(); }
  void drawBlueCalPoint(float x, float y) override;
  void drawBlackCalPoint(float x, float y) override { shown_.drawBlackCalPoint(x, y); }
  void flashBluePoint() override { shown_.flashBluePoint(); }
  void emptyContent() override { shown_.emptyContent(); }

 private:
  CalibrationDisplay& shown_;
  vu::PenPlayer& pen_;
  const platform::MainScreen& screen_;
};

// The tracking loop's first pause after a start-up, at the driver's time scale: pen frames sent
// before it ends would be drained unread.
std::chrono::milliseconds streamStartWait();

class VirtualUnitRun {
 public:
  // The unit streams at 100 frames per second; the pen's camera and, with `storeCalibration`, the
  // unit's calibration are made for the screen's size now.
  VirtualUnitRun(const platform::MainScreen& screen, vu::PenSession session,
                 bool storeCalibration = true);
  ~VirtualUnitRun();

  vu::VirtualBus& bus() { return bus_; }
  vu::PenPlayer& pen() { return pen_; }
  vu::VirtualUnit& unit() { return *unit_; }
  const vu::PenSession& session() const { return session_; }
  // False when no calibration could be stored for this screen (the driver then starts without
  // one).
  bool calibrated() const { return calibrated_; }

  void plug();
  void unplug();
  // The session is played once, a moment after the first start-up has ended.
  void followStartUp(platform::NotificationCenter& center);
  // The display to hand the device controller.
  CalibrationDisplay* wrap(CalibrationDisplay& shown);
  // From now on until the run goes, the pen touches each target of the calibration check as it
  // is drawn.
  void touchCheckTargets();

 private:
  const platform::MainScreen& screen_;
  vu::PenSession session_;
  vu::VirtualBus bus_;
  std::shared_ptr<vu::VirtualUnit> unit_;
  vu::PenPlayer pen_;
  std::unique_ptr<PenTouchingDisplay> display_;
  bool calibrated_ = false;
  bool played_ = false;
  bool touchesCheckTargets_ = false;
  platform::NotificationCenter* center_ = nullptr;
  platform::NotificationCenter::Token startUpObserver_ = 0;
  QObject timers_;  // the pending start of the session goes with the run
};

}  // namespace penwise
