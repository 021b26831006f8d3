// The three pointer machines that turn per-frame touch readings into mouse behaviour: the
// single pointer, hold-for-right-click, and the triple-tap gesture in front of the single one.
#pragma once

#include <cstdint>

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

// The run-long state of the single-pointer machine; the hold machine keeps its own copy.
struct SinglePointerState {
  int32_t lastRawOn = 0;
  double lastX = 0, lastY = 0;
  int32_t lastOn = 0;
  int32_t inMove = 0;
  double baseX = 0, baseY = 0;
  double thisStartX = 0, thisStartY = 0;
  int32_t thisStartT = 0;
  double lastStartX = 0, lastStartY = 0;
  int32_t lastStartT = 0;
};

struct HoldState : SinglePointerState {
  int32_t phase = 0;  // 0 deciding, 1 dragging, 2 right click given
  int32_t waitF = 0;
  double bufX[100] = {};
  double bufY[100] = {};
  int32_t bufI = 0;
};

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

struct PointerMachines {
  SinglePointerState single;
  HoldState hold;
  GestureState gesture;
};

extern PointerMachines gPointer;

// Tests and tools: every machine as at program start.
void resetPointerMachinesForTest();

}  // namespace penwise
