// The screen's place in the camera's field, from the calibration's target readings.
#include "engine/position/camera_field.h"

#include <algorithm>
#include <cmath>

namespace penwise {

// Accepts a grid only if each reading lies strictly inside the field and the cells neither fold
// over nor collapse. A mirrored or rotated grid passes, since only a change of turn between
// triangles is refused.
bool plausibleGrid(int32_t nx, int32_t ny, const double* u, const double* v) {
  if (nx < kMinGridSide || nx > kMaxGridSide || ny < kMinGridSide || ny > kMaxGridSide)
    return false;
  for (int k = 0; k < nx * ny; ++k)
    if (!(u[k] > 0 && u[k] < kFieldU && v[k] > 0 && v[k] < kFieldV)) return false;
  // Twice the signed area of the triangle at `origin`; the sign tells which way it turns.
  auto cross = [&](int origin, int a, int b) {
    return (u[a] - u[origin]) * (v[b] - v[origin]) - (v[a] - v[origin]) * (u[b] - u[origin]);
  };
  int turn = 0;
  for (int r = 0; r + 1 < ny; ++r)
    for (int c = 0; c + 1 < nx; ++c) {
      const int k00 = r * nx + c, k01 = k00 + 1, k10 = k00 + nx, k11 = k10 + 1;
      // Both triangles of the cell, each from one of its two opposite corners.
      for (double area : {cross(k00, k01, k10), cross(k11, k10, k01)}) {
        if (std::abs(area) < 1) return false;
        const int sign = area > 0 ? 1 : -1;
        // The first triangle sets the direction that the others must share.
        if (turn == 0) turn = sign;
        if (sign != turn) return false;
      }
    }
  return true;
}

// Walks the border once without repeating a corner: a 3 × 3 grid gives 0, 1, 2, 5, 8, 7, 6, 3. The
// count is 2 × (nx + ny) − 4 for grids of at least two rows and columns.
int outlineRing(int32_t nx, int32_t ny, int* indices) {
  int n = 0;
  for (int c = 0; c < nx; ++c) indices[n++] = c;
  for (int r = 1; r < ny; ++r) indices[n++] = r * nx + nx - 1;
  for (int c = nx - 2; c >= 0; --c) indices[n++] = (ny - 1) * nx + c;
  for (int r = ny - 2; r >= 1; --r) indices[n++] = r * nx;
  return n;
}

FieldPlacement assessPlacement(int32_t nx, int32_t ny, const double* u, const double* v) {
  FieldPlacement p;
  if (!plausibleGrid(nx, ny, u, v)) return p;
  p.calibrated = true;

  int ring[4 * kMaxGridSide];
  const int n = outlineRing(nx, ny, ring);
  double twiceArea = 0;
  for (int i = 0; i < n; ++i) {
    const int a = ring[i], b = ring[(i + 1) % n];
    // Shoelace sum over the closed outline; the modulo joins the last point to the first. Its sign
    // depends on the direction of the walk, hence the absolute value below.
    twiceArea += u[a] * v[b] - u[b] * v[a];
  }
  p.coveragePercent = std::abs(twiceArea) / 2 / (kFieldU * kFieldV) * 100;

  double margin = 1;
  for (int k = 0; k < nx * ny; ++k)
    margin =
        std::min({margin, u[k] / kFieldU, 1 - u[k] / kFieldU, v[k] / kFieldV, 1 - v[k] / kFieldV});
  p.edgeMarginPercent = margin * 100;

  double spacing = INFINITY;
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      const int k = r * nx + c;
      // Looking only right and down covers each pair of direct neighbours once; diagonals are not
      // measured.
      if (c + 1 < nx) spacing = std::min(spacing, std::hypot(u[k + 1] - u[k], v[k + 1] - v[k]));
      if (r + 1 < ny) spacing = std::min(spacing, std::hypot(u[k + nx] - u[k], v[k + nx] - v[k]));
    }
  p.smallestSpacing = spacing;
  p.nearEdge = p.edgeMarginPercent < kEdgeWarningPercent;
  p.crowded = p.smallestSpacing < kMinTargetSpacing;
  return p;
}

}  // namespace penwise
