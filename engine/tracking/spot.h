// The current spot, shared by the tracking loop, the reading correction and the pointer machines.
#pragma once

#include <cstdint>

namespace penwise {

struct SpotRecord {
  int32_t status = 0;
  double x = 0;
  double y = 0;
};

// Written and read on the tracking thread only.
extern SpotRecord SPOT;

}  // namespace penwise
