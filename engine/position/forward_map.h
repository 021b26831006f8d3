// The forward map from the virtual screen to the camera, row by row.
#pragma once

#include "engine/position/curve_weights.h"
#include "engine/position/lookup_tables.h"

namespace penwise {

// The curve weights at every virtual X (over the grid's columns) and every virtual Y (over its
// rows), laid out for the row kernel.
struct ForwardWeights {
  CurveWeights atX[kVirtualA];
  CurveWeights atY[kVirtualB];
  // atX again, one array per factor, so that a row's weights load four at a time.
  double p0[kVirtualA + kRowPad], p1[kVirtualA + kRowPad], p2[kVirtualA + kRowPad];
  double q0[kVirtualA + kRowPad], q1[kVirtualA + kRowPad], q2[kVirtualA + kRowPad];
  double wP[kVirtualA + kRowPad], wQ[kVirtualA + kRowPad], h[kVirtualA + kRowPad];
  // Runs of X over which the same nodes are used: [start[s], start[s + 1]).
  int runs = 0;
  int start[16] = {};

  void prepare(const double* Xs, int nx, const double* Ys, int ny);
};

// fwdU and fwdV for rows b in [first, last), from gXU, gXV, gYU, gYV.
void forwardRows(LookupTables& t, const ForwardWeights& w, int first, int last);

}  // namespace penwise
