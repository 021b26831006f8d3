// The calibration check: five targets on the board, where the presses the pen made there
// landed, and whether the calibration in force still points well enough.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/press_watch.h"

namespace penwise {

// Main-screen pixels from the top-left, as the pointer's events are posted.
struct CheckPoint {
  double x = 0;
  double y = 0;
};

// The five targets on a width × height screen, in the order a person touches them, as they
// read: the upper pair left to right, the centre, the lower pair left to right. A quarter of
// the size in from each corner, where a board is used most, and the centre.
std::vector<CheckPoint> checkTargets(double width, double height);

// A good calibration puts the pointer within about two pixels of the pen (the tables' own error
// and the event's whole pixels); a hand aiming at the centre of a 16-pixel target adds a few
// more, at random. A press over 10 px off has left the target the pen was on, as it would miss
// a small button; a mean over 6 px is more than a hand's scatter can explain: the whole picture
// has moved against the calibration (a projector knocked). Either asks for a new calibration.
inline constexpr double kCheckWorstLimitPx = 10;
inline constexpr double kCheckMeanLimitPx = 6;

struct CheckOutcome {
  std::vector<double> errors;  // per target, pixels from the target to its landing
  double mean = 0;
  double worst = 0;
  bool recalibrate = false;
};

// The errors of the landings, the i-th for the i-th target (the shorter list decides how many).
CheckOutcome judgeCheck(const std::vector<CheckPoint>& targets,
                        const std::vector<CheckPoint>& landings);

// One run of the check on a screen of the given size: the targets, and the landings, one for
// each target in turn, taken from the presses that `presses` sees from the moment it is made.
// A press is posted on the tracking thread; it is carried to the main thread through
// `mainThread` and taken there. Made, used and destroyed on the main thread; presses still
// queued when it goes are dropped. Nothing of it is kept anywhere.
class CalibrationCheck {
 public:
  CalibrationCheck(double width, double height, platform::PressWatch& presses,
                   platform::MainThreadDispatcher& mainThread);
  ~CalibrationCheck();
  CalibrationCheck(const CalibrationCheck&) = delete;
  CalibrationCheck& operator=(const CalibrationCheck&) = delete;

  // Called on the main thread after each landing is taken, the last one included.
  void onLanding(std::function<void()> observer) { observer_ = std::move(observer); }

  const std::vector<CheckPoint>& targets() const { return targets_; }
  const std::vector<CheckPoint>& landings() const { return landings_; }
  // The index of the target that waits for a press; targets().size() once all have landed.
  size_t waiting() const { return landings_.size(); }
  bool done() const { return landings_.size() >= targets_.size(); }
  CheckOutcome outcome() const { return judgeCheck(targets_, landings_); }

 private:
  void land(CheckPoint p);

  std::vector<CheckPoint> targets_;
  std::vector<CheckPoint> landings_;
  std::function<void()> observer_;
  platform::PressWatch& presses_;
  // Queued presses hold it weakly and find the check gone once it is.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace penwise
