// The current spot and the frame clock, shared by the tracking loop, the reading correction and
// the pointer machines.
#pragma once

#include <atomic>
#include <cstdint>

namespace penwise {

struct SpotRecord {
  int32_t status = 0;
  double x = 0;
  double y = 0;
};

// Written and read on the tracking thread only.
extern SpotRecord SPOT;

// Frame markers seen since the driver started: the pointer machines' clock. Advanced by the
// tracking thread only; atomic so that a watcher elsewhere may read it.
extern std::atomic<int32_t> frameCnt;

}  // namespace penwise
