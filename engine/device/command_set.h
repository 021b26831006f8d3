// The stand-alone commands: streaming on and off, and the type probe.
#pragma once

#include <cstdint>

namespace penwise {

// The unit's type and firmware version, as its reply to the type probe gives them.
struct UnitType {
  int32_t type = 0;
  int32_t version = 0;
};

void Run();
void Hold();
// The end of Hold: reads single bytes, pausing 200 ms after each, until a read finds none.
void holdUntilQuiet();
// Puts the type and version of a valid reply into `read`: 1, else 0 (and `read` as it was).
int CheckAXType(UnitType& read);

}  // namespace penwise
