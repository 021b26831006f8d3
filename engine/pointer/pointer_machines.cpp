// The pointer machines as the tracking loop calls them: each frame with the current spot and the
// frame clock, on the machines' run-long state.
#include "engine/pointer/pointer_machines.h"

#include "engine/position/spot.h"

namespace penwise {

PointerMachines gPointer;

void resetPointerMachinesForTest() {
  gPointer = PointerMachines{};
}

void forgetHeldBackTouches() {
  if (gPointer.gesture.phase != GestureState::DEF) gPointer.gesture = GestureState{};
  if (gPointer.hold.phase == HoldState::Deciding) gPointer.hold = HoldState{};
}

namespace {

int32_t now() {
  return frameCnt.load(std::memory_order_relaxed);
}

}  // namespace

void MouseB_1KnoRSim(int on) {
  singlePointerStep(gPointer.single, on, SPOT, now());
}

void MouseB_1K_RSim(int on) {
  holdStep(gPointer.hold, on, SPOT, now());
}

void MouseB_SignK(int on) {
  tripleTapStep(gPointer.gesture, gPointer.single, on, SPOT, now());
}

void Burst(int n, const double* xs, const double* ys) {
  singlePointerBurst(gPointer.single, n, xs, ys, SPOT, now());
}

void BurstEnd(int n, const double* xs, const double* ys) {
  Burst(n, xs, ys);
  MouseB_1KnoRSim(0);
}

}  // namespace penwise
