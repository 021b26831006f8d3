// The per-frame entry after a frame is decoded: a pointer machine in normal operation, the
// calibration sampler while a calibration runs.
#pragma once

#include <cstdint>

namespace penwise {

// Tracking thread, once per frame: 1 when SPOT holds a spot of this frame, 0 otherwise.
void SignB(int on);

struct DispatchState {
  int32_t InABD = 0;    // the light handling of a new calibration is still to run
  int32_t pointPH = 0;  // sampler phase, 0 to 4
  int32_t calibJ = 0;   // target column
  int32_t calibI = 0;   // target row
  int32_t lN = 0;       // targets stored
  double smpX[8] = {};
  double smpY[8] = {};
};

extern DispatchState gDispatch;

// The tracking thread, whenever it ends: a calibration it was part of cannot go on without it.
// A run still under way is cancelled, and the hand-over flags and the sampler are cleared, so
// that the next connection's frames reach the pointer machines.
void leaveCalibrationMode();

// Tests and tools: the dispatcher as at program start.
void resetFrameDispatchForTest();

}  // namespace penwise
