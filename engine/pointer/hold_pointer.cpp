// The hold-for-right-click machine.
#include "engine/pointer/hold_pointer.h"

#include <cmath>

#include "engine/pointer/event_output.h"
#include "platform/clock.h"

namespace penwise {

using namespace pointer_steps;

namespace {

// The comparison with this limit is strict: a touch first acted on at frame 100 becomes a right
// click at frame 131, not 130.
constexpr uint32_t kHoldFrames = 30;

}  // namespace

void holdStep(HoldState& s, int on, SpotRecord& spot, int32_t now) {
  // After the right click, touch frames stop here, before the filter. The first empty frame clears
  // lastOn and the second clears waitF, so a touch that returns after one empty frame is still
  // ignored.
  if (on == 1 && s.waitF) return;
  on = smoothAndFilter(s, on, spot);
  if (on) {
    bool firstFrame = !s.lastOn;
    if (firstFrame) shiftStartHistory(s, spot, now);
    if (s.phase == HoldState::Deciding) {
      // The base follows each held-back frame, so a drag measures its first step from the last
      // position replayed.
      s.baseX = spot.x;
      s.baseY = spot.y;
      // Deciding ends by the 31st frame, so the buffer never fills; a clock that stood still
      // would, and then the newest positions are dropped.
      if (s.bufI < 100) {
        s.bufX[s.bufI] = spot.x;
        s.bufY[s.bufI] = spot.y;
        ++s.bufI;
      }
      // Both limits are measured from the first held position, and reaching one exactly is not
      // enough: from x = 100, a spot at 108 still waits and one at 109 starts the drag.
      if (std::fabs(spot.x - s.bufX[0]) > 8.0 || std::fabs(spot.y - s.bufY[0]) > 6.0) {
        platform::sleepMs(kPauseMs);
        pressAt(s.bufX[0], s.bufY[0]);
        for (int i = 1; i < s.bufI; ++i) {
          platform::sleepMs(kPauseMs);
          moveTo(s.bufX[i], s.bufY[i]);
        }
        s.bufI = 0;
        s.phase = HoldState::Dragging;
      } else if (framesSince(s.thisStartT, now) > kHoldFrames) {
        rightClickAt(s.bufX[0], s.bufY[0], false);
        s.phase = HoldState::RightClickGiven;
        s.waitF = 1;
      } else if (firstFrame) {
        moveTo(spot.x, spot.y);
      }
    } else if (s.phase == HoldState::Dragging) {
      if (cityBlock(s.baseX, s.baseY, spot.x, spot.y) >= kMoveDistance) {
        moveTo(spot.x, spot.y);
        s.baseX = spot.x;
        s.baseY = spot.y;
      }
    }
  } else if (!s.lastOn) {
    // A new contact's first frame is filtered to 0 and so also passes through here, which gives
    // each drag or tap a fresh start even after a single empty frame.
    s.phase = HoldState::Deciding;
    s.waitF = 0;
    s.bufI = 0;
  } else {
    if (s.phase == HoldState::Deciding) {
      // Lifted while undecided: the held positions are replayed as an ordinary left press and
      // release.
      if (s.bufI > 0) {
        int last = s.bufI - 1;
        pressAt(s.bufX[0], s.bufY[0]);
        for (int i = 1; i < s.bufI; ++i) moveTo(s.bufX[i], s.bufY[i]);
        s.bufI = 0;
        releaseAt(s.bufX[last], s.bufY[last]);
      }
    } else if (s.phase == HoldState::Dragging) {
      releaseAt(spot.x, spot.y);
    }
    doubleTapAssist(s, now, [](double x, double y) {
      pressAt(x, y);
      platform::sleepMs(kPauseMs);
      releaseAt(x, y);
    });
  }
  s.lastOn = on;
}

}  // namespace penwise
