// The stand-alone commands: streaming on and off, and the type probe.
#pragma once

#include <cstdint>

namespace penwise {

struct UnitType {
  int32_t HW_Type = 0;
  int32_t HW_Ver = 0;
};

// Written and read on the tracking thread.
extern UnitType gUnitType;

constexpr bool isDXUnit(int32_t type) {
  return (type & 0xF0) >= 0x30;
}

void Run();
void Hold();
// The end of Hold: reads single bytes, pausing 200 ms after each, until a read finds none.
void holdUntilQuiet();
int CheckAXType();

}  // namespace penwise
