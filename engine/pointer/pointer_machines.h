// The three pointer machines that turn per-frame touch readings into mouse behaviour (the single
// pointer, hold-for-right-click, and the triple-tap gesture in front of the single one), as the
// tracking loop calls them: on the process-wide state, with SPOT and frameCnt.
#pragma once

#include <cstdint>

#include "engine/pointer/hold_pointer.h"
#include "engine/pointer/single_pointer.h"
#include "engine/pointer/triple_tap.h"

namespace penwise {

// Each machine is called once per frame with 1 (a usable spot in SPOT) or 0, on the tracking
// thread; it may overwrite SPOT.x and SPOT.y with a smoothed position.
void MouseB_1KnoRSim(int on);
void MouseB_1K_RSim(int on);
void MouseB_SignK(int on);

// Replays held-back positions into the single-pointer machine: a touch still down (Burst), or
// one already lifted (BurstEnd, followed by one frame without a spot).
void Burst(int n, const double* xs, const double* ys);
void BurstEnd(int n, const double* xs, const double* ys);

struct PointerMachines {
  SinglePointerState single;
  HoldState hold;
  GestureState gesture;
};

extern PointerMachines gPointer;

// Tests and tools: every machine as at program start.
void resetPointerMachinesForTest();

}  // namespace penwise
