// One-dimensional curves through the calibration grid, and the search that inverts the map.
#pragma once

namespace penwise {

// The quadratic through nodes k, k+1, k+2, evaluated at t (also outside them).
double BWFIT3P(const double* x, const double* y, int k, double t);
// The blended piecewise quadratic through n >= 3 nodes with strictly increasing abscissae.
double BW1DFIT(const double* x, const double* y, int n, double t);
// The virtual point whose tabulated camera reading is nearest to in = (U, V), out = (X, Y).
// Reads the forward map of the lookup tables and its search lattices.
void uv2xy(const double in[2], double out[2]);

}  // namespace penwise
