// Hold for a right click: a touch that stays still for about a third of a second is a right
// click; one that moves first is a drag, replayed from its first frame.
#pragma once

#include <cstdint>

#include "engine/pointer/pointer_steps.h"
#include "engine/position/spot.h"

namespace penwise {

struct HoldState : SinglePointerState {
  enum Phase : int32_t {
    Deciding = 0,         // still: the positions are held back until the touch moves or stays
    Dragging = 1,         // moved: pressed at the first position, the pointer follows
    RightClickGiven = 2,  // stayed: the right click is made, the rest of the touch is ignored
  };
  int32_t phase = Deciding;
  int32_t waitF = 0;
  double bufX[100] = {};
  double bufY[100] = {};
  int32_t bufI = 0;
};

// One frame, as singlePointerStep takes it.
void holdStep(HoldState& s, int on, SpotRecord& spot, int32_t now);

}  // namespace penwise
