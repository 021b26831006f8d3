// The triple tap: three short taps on one spot are a right click; anything else is handed to the
// single pointer, with the frames held back while it was undecided replayed first.
#pragma once

#include <cstdint>

#include "engine/pointer/pointer_steps.h"
#include "engine/position/spot.h"

namespace penwise {

struct GestureState {
  enum Phase : int32_t { IDLE = 1, H0 = 2, L0 = 3, H1 = 4, DEF = 5, WAIT = 6, L1 = 7, H2 = 8 };
  int32_t phase = IDLE;
  int32_t tH0 = 0, tH1 = 0, tH2 = 0;
  int32_t tL0 = 0, tL1 = 0;
  int32_t tWait = 0;
  double X0[6] = {}, Y0[6] = {};
  double X1[6] = {}, Y1[6] = {};
  double X2[6] = {}, Y2[6] = {};
  int32_t II = 0, JJ = 0, KK = 0;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// One frame, as singlePointerStep takes it; `single` is the single pointer it hands frames to.
void tripleTapStep(GestureState& g, SinglePointerState& single, int on, SpotRecord& spot,
                   int32_t now);

}  // namespace penwise
