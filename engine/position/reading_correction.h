// A camera reading into a screen position, by interpolation in the inverse tables.
#pragma once

namespace penwise {

// SPOT.x, SPOT.y hold camera U, V on entry and screen pixels on return.
void TransB();

}  // namespace penwise
