// The camera view's tap: packing frames and grids into the seqlock slots and out again.
#include "engine/position/camera_tap.h"

#include <algorithm>

namespace penwise {

// Flattens each frame or grid, counts included, into one array of doubles, so a reader gets all of
// it from a single write or none.
CameraTap gCameraTap;

void CameraTap::publishFrame(int spots, const TapSpot* spot) {
  decltype(frame_)::Words w{};
  w[0] = spots;
  // `spots` must be at most 2: the second spot fills w[3] and w[4], the last of the five words.
  for (int i = 0; i < spots; ++i) {
    w[1 + 2 * i] = spot[i].u;
    w[2 + 2 * i] = spot[i].v;
  }
  frame_.write(w);
}

TapFrame CameraTap::latestFrame() const {
  decltype(frame_)::Words w;
  TapFrame f;
  f.number = frame_.read(w);
  // At 0 the words in `w` are unspecified, so the defaults go back instead.
  if (f.number == 0) return f;
  f.spots = std::clamp(static_cast<int>(w[0]), 0, 2);
  for (int i = 0; i < f.spots; ++i) f.spot[i] = {w[1 + 2 * i], w[2 + 2 * i]};
  return f;
}

void CameraTap::publishGrid(int32_t nx, int32_t ny, const double* u, const double* v) {
  decltype(grid_)::Words w{};
  const int n = std::clamp(nx * ny, 0, kMaxGridTargets);
  w[0] = nx;
  w[1] = ny;
  std::copy(u, u + n, w.begin() + 2);
  // v starts at word 51 whatever the grid's size: a 3 × 3 grid leaves words 11 to 50 zero.
  std::copy(v, v + n, w.begin() + 2 + kMaxGridTargets);
  grid_.write(w);
}

TapGrid CameraTap::latestGrid() const {
  decltype(grid_)::Words w;
  TapGrid g;
  g.number = grid_.read(w);
  if (g.number == 0) return g;
  g.nx = static_cast<int32_t>(w[0]);
  g.ny = static_cast<int32_t>(w[1]);
  std::copy(w.begin() + 2, w.begin() + 2 + kMaxGridTargets, g.u);
  std::copy(w.begin() + 2 + kMaxGridTargets, w.end(), g.v);
  return g;
}

}  // namespace penwise
