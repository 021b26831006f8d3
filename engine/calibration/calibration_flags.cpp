// The one set of calibration hand-over flags.
#include "engine/calibration/calibration_flags.h"

namespace penwise {

CalibrationFlags gCalibration;

}  // namespace penwise
