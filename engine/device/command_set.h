// The stand-alone commands: streaming on and off, and the type probe.
#pragma once

namespace penwise {

void Run();
void Hold();
// The end of Hold: reads single bytes, pausing 200 ms after each, until a read finds none.
void holdUntilQuiet();
// Sets HW_Type and HW_Ver of the settings record from a valid reply: 1, else 0.
int CheckAXType();

}  // namespace penwise
