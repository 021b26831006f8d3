// The calibration check's targets, its verdict, and the presses carried to it.
#include "engine/calibration/calibration_check.h"

#include <algorithm>
#include <cmath>

namespace penwise {

std::vector<CheckPoint> checkTargets(double width, double height) {
  return {{width / 4, height / 4},
          {3 * width / 4, height / 4},
          {width / 2, height / 2},
          {width / 4, 3 * height / 4},
          {3 * width / 4, 3 * height / 4}};
}

CheckOutcome judgeCheck(const std::vector<CheckPoint>& targets,
                        const std::vector<CheckPoint>& landings) {
  CheckOutcome o;
  const size_t n = std::min(targets.size(), landings.size());
  for (size_t i = 0; i < n; ++i) {
    double e = std::hypot(landings[i].x - targets[i].x, landings[i].y - targets[i].y);
    o.errors.push_back(e);
    o.mean += e;
    o.worst = std::max(o.worst, e);
  }
  if (n > 0) o.mean /= static_cast<double>(n);
  o.recalibrate = o.worst > kCheckWorstLimitPx || o.mean > kCheckMeanLimitPx;
  return o;
}

CalibrationCheck::CalibrationCheck(double width, double height, platform::PressWatch& presses,
                                   platform::MainThreadDispatcher& mainThread)
    : targets_(checkTargets(width, height)), presses_(presses) {
  presses_.listen(
      [this, alive = std::weak_ptr<const bool>(alive_), &mainThread](double x, double y) {
        // On the posting thread: nothing of the check is touched here, only queued.
        mainThread.post([this, alive, x, y] {
          if (!alive.expired()) land({x, y});
        });
      });
}

CalibrationCheck::~CalibrationCheck() {
  presses_.listen(nullptr);
}

void CalibrationCheck::land(CheckPoint p) {
  // Presses after the last target (a tap on the result screen) change no figure.
  if (done()) return;
  landings_.push_back(p);
  if (observer_) observer_();
}

}  // namespace penwise
