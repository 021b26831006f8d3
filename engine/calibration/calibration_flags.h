// The flags that hand a calibration between the main, calibration and tracking threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace penwise {

struct CalibrationFlags {
  // A calibration was asked for and the tracking thread has not taken it up yet.
  std::atomic<int32_t> CalibBStart{0};
  // A calibration is collecting target readings.
  std::atomic<int32_t> InCalibB{0};
  // The unit is prepared: the display may draw the first target.
  std::atomic<int32_t> startDraw{0};
  // The current target has been sampled; the display clears it when it moves on.
  std::atomic<uint8_t> gotoNextCalibratePos{0};
};

extern CalibrationFlags gCalibration;

}  // namespace penwise
