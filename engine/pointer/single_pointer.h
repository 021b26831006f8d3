// The single pointer: a touch presses, a move of a few pixels drags, a lift releases; close
// double taps are helped onto one spot.
#pragma once

#include <cstdint>

#include "engine/pointer/pointer_steps.h"
#include "engine/position/spot.h"

namespace penwise {

// One frame: `on` is 1 for a usable spot at `spot` on frame `now`, else 0. May overwrite
// spot.x and spot.y with the smoothed position.
void singlePointerStep(SinglePointerState& s, int on, SpotRecord& spot, int32_t now);

// Held-back positions replayed into the machine as frames of a touch still down.
void singlePointerBurst(SinglePointerState& s, int n, const double* xs, const double* ys,
                        SpotRecord& spot, int32_t now);

}  // namespace penwise
