// The one spot record and frame clock.
#include "engine/position/spot.h"

namespace penwise {

SpotRecord SPOT;
std::atomic<int32_t> frameCnt{0};

}  // namespace penwise
