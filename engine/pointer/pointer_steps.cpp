// The pointer machines' shared steps.
#include "engine/pointer/pointer_steps.h"

namespace penwise::pointer_steps {

int smoothAndFilter(SinglePointerState& s, int on, SpotRecord& spot) {
  if (on == 1) {
    double rawX = spot.x, rawY = spot.y;
    // The average uses the previous raw reading, not the smoothed one, so lag does not build up:
    // raw x of 10, 14, 20 yields 12 and then 17.
    if (s.lastRawOn) {
      spot.x = (spot.x + s.lastX) * 0.5;
      spot.y = (spot.y + s.lastY) * 0.5;
    } else {
      s.lastRawOn = 1;
      on = 0;
    }
    s.lastX = rawX;
    s.lastY = rawY;
  } else {
    s.lastRawOn = 0;
  }
  return on;
}

void shiftStartHistory(SinglePointerState& s, const SpotRecord& spot, int32_t now) {
  // The old start must be copied before it is overwritten below.
  s.lastStartX = s.thisStartX;
  s.lastStartY = s.thisStartY;
  s.lastStartT = s.thisStartT;
  s.thisStartX = spot.x;
  s.thisStartY = spot.y;
  s.thisStartT = now;
}

}  // namespace penwise::pointer_steps
