// The flags that hand a calibration between the main, calibration and tracking threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace penwise {

// What became of the block that a finished run stores in the unit.
enum BlockStore : int32_t {
  kBlockStorePending = 0,  // the sampler has no answer from the unit yet
  kBlockStored = 1,        // the unit took the block
  kBlockNotStored = 2,     // the unit refused it: the calibration is used until a reconnection
};

struct CalibrationFlags {
  // A calibration was asked for and the tracking thread has not taken it up yet.
  std::atomic<int32_t> CalibBStart{0};
  // A calibration is collecting target readings.
  std::atomic<int32_t> InCalibB{0};
  // The unit is prepared: the display may draw the first target.
  std::atomic<int32_t> startDraw{0};
  // The current target has been sampled; the display clears it when it moves on.
  std::atomic<uint8_t> gotoNextCalibratePos{0};
  // Written by the sampler once the unit has answered the stored block (BlockStore). The
  // calibration thread reports a run as a success only by it: a unit that goes before it
  // answers has lost the calibration.
  std::atomic<int32_t> blockStore{kBlockStorePending};
  // A run has started and not yet posted its end message. The sampler lets "EndOfStarting"
  // follow only after that message, so that the application, which shows its wait window on
  // the end message, hides it again on "EndOfStarting".
  std::atomic<uint8_t> runReportPending{0};
};

extern CalibrationFlags gCalibration;

}  // namespace penwise
