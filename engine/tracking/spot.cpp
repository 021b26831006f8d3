// The one spot record.
#include "engine/tracking/spot.h"

namespace penwise {

SpotRecord SPOT;

}  // namespace penwise
