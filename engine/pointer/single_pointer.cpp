// The single-pointer machine.
#include "engine/pointer/single_pointer.h"

#include "engine/pointer/event_output.h"
#include "platform/log.h"

namespace penwise {

using namespace pointer_steps;

void singlePointerStep(SinglePointerState& s, int on, SpotRecord& spot, int32_t now) {
  on = smoothAndFilter(s, on, spot);
  if (on) {
    if (!s.lastOn) {
      shiftStartHistory(s, spot, now);
      pressAt(spot.x, spot.y);
      s.inMove = 0;
      s.baseX = spot.x;
      s.baseY = spot.y;
      platform::diagLine("begin stroke, move to..");
    } else if (s.inMove) {
      if (cityBlock(s.baseX, s.baseY, spot.x, spot.y) >= kMoveDistance) {
        moveTo(spot.x, spot.y);
        s.baseX = spot.x;
        s.baseY = spot.y;
        platform::diagLine("already on, in move, move to ..");
      }
    } else {
      platform::diagLine("Already on, not in move");
      // Small jitter keeps the touch a click: from a base of (100, 100), a spot at (101, 101) is 2
      // away and ignored, while (102, 101) is 3 away and starts the drag.
      if (cityBlock(s.baseX, s.baseY, spot.x, spot.y) >= kMoveDistance) {
        moveTo(spot.x, spot.y);
        s.inMove = 1;
        s.baseX = spot.x;
        s.baseY = spot.y;
        platform::diagText(" -- > START, moves");
      }
    }
  } else if (s.lastOn) {
    // A touch that never moved is released where it was pressed, so jitter cannot turn the click
    // into a short drag.
    if (s.inMove)
      releaseAt(spot.x, spot.y);
    else
      bareReleaseAt(s.thisStartX, s.thisStartY);
    doubleTapAssist(s, now, [](double x, double y) { bareClickAt(x, y); });
  }
  s.lastOn = on;
}

void singlePointerBurst(SinglePointerState& s, int n, const double* xs, const double* ys,
                        SpotRecord& spot, int32_t now) {
  // The replayed frames share one clock value, and the first position of a new contact is
  // swallowed by the filter, so a burst of one position presses nothing.
  for (int i = 0; i < n; ++i) {
    spot.x = xs[i];
    spot.y = ys[i];
    singlePointerStep(s, 1, spot, now);
  }
}

}  // namespace penwise
