// The calibration block image: a grid and its camera readings packed for the unit.
#pragma once

#include <cstdint>

namespace penwise {

// Writes the 256-byte block image (checksum byte left as filler) for a grid of nx columns and
// ny rows with margin divisor `space`; U and V hold nx × ny readings, row by row. Returns 1;
// a grid that cannot fit (fewer than 1 or more than 49 targets) gives 0 and an image of filler
// only, which the block's decoder rejects.
int CalcEU(int nx, int ny, int space, const double* U, const double* V, uint8_t image[256]);

}  // namespace penwise
