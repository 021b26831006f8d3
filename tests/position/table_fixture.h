// Calibrations for the table tests: grids, sample maps, and loading them into the engine.
#pragma once

#include <cmath>
#include <functional>
#include <utility>

#include "engine/config/settings.h"
#include "engine/position/reference_grid.h"
#include "reference_tables.h"

namespace penwise::test {

struct Geometry {
  const char* name;
  int TableM, TableN, STEP_U, STEP_V;
};

// The built-in geometries.
inline const Geometry kGeometries[] = {
    {"250x250 steps 3,3", 250, 250, 3, 3},
    {"250x250 steps 4,3", 250, 250, 4, 3},
    {"338x500 steps 3,1", 338, 500, 3, 1},
    {"338x350 steps 3,2", 338, 350, 3, 2},
};

using CameraMap = std::function<std::pair<double, double>(double X, double Y)>;

// A projector seen at an angle with a little lens bow: smooth, not affine, inside the camera.
inline std::pair<double, double> keystoneCamera(double X, double Y) {
  double w = 1.0 + 0.00018 * X + 0.00011 * Y;
  double u = (80.0 + 0.95 * X + 0.06 * Y) / w;
  double v = (60.0 + 0.04 * X + 0.92 * Y) / w;
  double dx = u - 450, dy = v - 330;
  double bow = 1.0 + 2.5e-7 * (dx * dx + dy * dy);
  return {450 + dx * bow, 330 + dy * bow};
}

inline CalibrationInput calibration(int nx, int ny, int side, const CameraMap& camera,
                                    const Geometry& g = kGeometries[0]) {
  CalibrationInput in;
  in.refNx = nx;
  in.refNy = ny;
  double mx = 1024.0 / nx / side, my = 768.0 / ny / side;
  for (int i = 0; i < nx; ++i) in.Xs[i] = mx + i * (1024 - 2 * mx) / (nx - 1);
  for (int j = 0; j < ny; ++j) in.Ys[j] = my + j * (768 - 2 * my) / (ny - 1);
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      auto [u, v] = camera(in.Xs[c], in.Ys[r]);
      in.Ul.push_back(u);
      in.Vl.push_back(v);
    }
  in.TableM = g.TableM;
  in.TableN = g.TableN;
  in.STEP_U = g.STEP_U;
  in.STEP_V = g.STEP_V;
  return in;
}

// Puts a calibration into the engine's settings and reference grid.
inline void load(const CalibrationInput& in) {
  EngineSettings& s = gSettings;
  s.refNx = in.refNx;
  s.refNy = in.refNy;
  for (size_t k = 0; k < in.Ul.size(); ++k) {
    s.Ul[k] = in.Ul[k];
    s.Vl[k] = in.Vl[k];
  }
  s.TableM = in.TableM;
  s.TableN = in.TableN;
  s.STEP_U = in.STEP_U;
  s.STEP_V = in.STEP_V;
  s.HW_Type = in.HW_Type;
  for (int i = 0; i < 8; ++i) {
    gGrid.Xs[i] = in.Xs[i];
    gGrid.Ys[i] = in.Ys[i];
  }
  gGrid.scrX = in.scrX;
  gGrid.scrY = in.scrY;
  gGrid.scrRx = in.scrX * (1.0 / 1024);
  gGrid.scrRy = in.scrY / 768.0;
}

}  // namespace penwise::test
