// The forward map, four virtual points at a time. Every lane does the operations of the curve
// evaluation in their order, so the values equal the one-at-a-time evaluation bit for bit.
#include "engine/position/forward_map.h"

#include "engine/position/cpu_features.h"

#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"  // vector helpers are inlined into each target's clone
#endif

namespace penwise {
namespace {

typedef double v4d __attribute__((vector_size(32)));
#define PENWISE_INLINE inline __attribute__((always_inline))

PENWISE_INLINE v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
PENWISE_INLINE void store4(double* p, v4d v) {
  std::memcpy(p, &v, sizeof v);
}
PENWISE_INLINE v4d splat(double x) {
  return v4d{x, x, x, x};
}

// One output row: U or V of (a, b) for every a, from the column curves' values at this b
// (`across`, one per column, stride kVirtualB) and the row curves (`along`, row r at
// along + r kVirtualA).
PENWISE_INLINE void forwardRow(const ForwardWeights& w, const CurveWeights& wy,
                               const double* across, const double* along, double* out) {
  const double* x0 = along + wy.k * kVirtualA;
  const double* x1 = x0 + kVirtualA;
  const double* x2 = x1 + kVirtualA;
  const double* x3 = x2 + kVirtualA;  // read only when blended
  for (int s = 0; s < w.runs; ++s) {
    const int first = w.start[s], last = w.start[s + 1];
    const CurveWeights& run = w.atX[first];
    const double* y = across + run.k * kVirtualB;
    const double y0 = y[0], y1 = y[kVirtualB], y2 = y[2 * kVirtualB];
    const double y3 = run.blended ? y[3 * kVirtualB] : 0.0;
    int a = first;
    for (; a + 4 <= last; a += 4) {
      v4d p = (load4(w.p0 + a) * y0 + load4(w.p1 + a) * y1) + load4(w.p2 + a) * y2;
      v4d u1 = p;
      if (run.blended) {
        v4d q = (load4(w.q0 + a) * y1 + load4(w.q1 + a) * y2) + load4(w.q2 + a) * y3;
        u1 = load4(w.wP + a) * p / load4(w.h + a) + q * load4(w.wQ + a) / load4(w.h + a);
      }
      v4d p2 = (splat(wy.p0) * load4(x0 + a) + splat(wy.p1) * load4(x1 + a)) +
               splat(wy.p2) * load4(x2 + a);
      v4d u2 = p2;
      if (wy.blended) {
        v4d q2 = (splat(wy.q0) * load4(x1 + a) + splat(wy.q1) * load4(x2 + a)) +
                 splat(wy.q2) * load4(x3 + a);
        u2 = splat(wy.wP) * p2 / splat(wy.h) + q2 * splat(wy.wQ) / splat(wy.h);
      }
      store4(out + a, (u1 + u2) * 0.5);
    }
    for (; a < last; ++a) {
      double u1 = curveValue(w.atX[a], across, kVirtualB);
      double u2 = curveValue(wy, along + a, kVirtualA);
      out[a] = (u1 + u2) * 0.5;
    }
  }
}

PENWISE_INLINE void rows(LookupTables& t, const ForwardWeights& w, int first, int last) {
  for (int b = first; b < last; ++b) {
    forwardRow(w, w.atY[b], &t.gYU[0][b], &t.gXU[0][0], t.fwdU[b]);
    forwardRow(w, w.atY[b], &t.gYV[0][b], &t.gXV[0][0], t.fwdV[b]);
  }
}

// The same code compiled twice: for processors with AVX2 and for any x86-64.
__attribute__((target("avx2"))) void forwardRowsAvx2(LookupTables& t, const ForwardWeights& w,
                                                     int first, int last) {
  rows(t, w, first, last);
}
void forwardRowsBase(LookupTables& t, const ForwardWeights& w, int first, int last) {
  rows(t, w, first, last);
}

}  // namespace

void ForwardWeights::prepare(const double* Xs, int nx, const double* Ys, int ny) {
  runs = 0;
  for (int a = 0; a < kVirtualA; ++a) {
    const CurveWeights& c = atX[a] = curveWeights(Xs, nx, a - 30);
    p0[a] = c.p0, p1[a] = c.p1, p2[a] = c.p2;
    q0[a] = c.q0, q1[a] = c.q1, q2[a] = c.q2;
    wP[a] = c.wP, wQ[a] = c.wQ, h[a] = c.h;
    if (a == 0 || c.k != atX[a - 1].k || c.blended != atX[a - 1].blended) start[runs++] = a;
  }
  start[runs] = kVirtualA;
  for (int b = 0; b < kVirtualB; ++b) atY[b] = curveWeights(Ys, ny, b - 30);
}

void forwardRows(LookupTables& t, const ForwardWeights& w, int first, int last) {
  (vectorLevel() >= VectorLevel::kAvx2 ? forwardRowsAvx2 : forwardRowsBase)(t, w, first, last);
}

}  // namespace penwise
