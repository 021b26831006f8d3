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

// Tracking thread, as a connection begins to track: a touch the machines still hold back from
// the last connection (a tap not yet told from a triple tap, a touch not yet a hold) is
// forgotten, so that it is not clicked now, where it was made and long after. A touch that has
// pressed the button is kept, so that its release still comes.
void forgetHeldBackTouches();

// Tests and tools: every machine as at program start.
void resetPointerMachinesForTest();

}  // namespace penwise
