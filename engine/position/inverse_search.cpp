// The nearest-point search over the forward map: a coarse pass, then passes of step 5 and 1
// around the best so far. Exactly the sequential scan (same order, strict improvement, the
// same moving bounds), evaluated four candidates at a time.
#include <cmath>
#include <cstdint>
// The vector helpers below are always inlined into functions compiled for each target; the
// by-value vector ABI note does not apply to them.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#include <cstring>
#include <limits>

#include "engine/position/cpu_features.h"
#include "engine/position/curve_fit.h"
#include "engine/position/inverse_search.h"
#include "engine/position/lookup_tables.h"

namespace penwise {
namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4i __attribute__((vector_size(32)));

#define PENWISE_INLINE inline __attribute__((always_inline))

PENWISE_INLINE v4d load4(const double* p) {
  v4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

PENWISE_INLINE v4d splat(double x) {
  return v4d{x, x, x, x};
}

PENWISE_INLINE v4d absolute(v4d v) {
  v4i bits = reinterpret_cast<v4i>(v) & v4i{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
  return reinterpret_cast<v4d>(bits);
}

PENWISE_INLINE bool anyLane(v4i m) {
  return (m[0] | m[1] | m[2] | m[3]) != 0;
}

struct Best {
  double d = 99999.0;
  int a = 512;
  int b = 384;
};

// City-block distances of four consecutive entries of a row to (u, v).
PENWISE_INLINE v4d distances(const double* rowU, const double* rowV, int at, v4d u, v4d v) {
  return absolute(load4(rowU + at) - u) + absolute(load4(rowV + at) - v);
}

// No entry within `b` is nearer to (u, v) than this. Each term is at most the corresponding
// term of every entry's distance, computed with the same roundings, so the bound holds for the
// computed distances too: a block whose bound is not below the best cannot improve on it.
PENWISE_INLINE double lowerBound(const SearchBounds& b, double u, double v) {
  double du = b.minU - u > u - b.maxU ? b.minU - u : u - b.maxU;
  double dv = b.minV - v > v - b.maxV ? b.minV - v : v - b.maxV;
  return (du > 0 ? du : 0.0) + (dv > 0 ? dv : 0.0);
}

// The coarse pass's winner is the earliest coarse point at the smallest distance below 99999.
// `hint` (a coarse row and column, or -1) is a point known beforehand, usually the winner for
// the neighbouring camera point: no row whose bound lies above its distance can hold the
// winner, so such rows are skipped before anything better has been met. Returns the winner's
// row and column as the next hint.
PENWISE_INLINE int coarsePass(const LookupTables& t, double u, double v, Best& best, int hint) {
  // Row by row in scan order. Within a row, per lane the first strictly smaller distance, then
  // the lanes' minimum with the earliest index among equals: the row's sequential winner.
  const v4d vu = splat(u), vv = splat(v);
  double known = std::numeric_limits<double>::infinity();
  if (hint >= 0) {
    const int hb = hint / kCoarseRow, ha = hint % kCoarseRow;
    known = std::fabs(t.coarseU[hb][ha] - u) + std::fabs(t.coarseV[hb][ha] - v);
  }
  int found = -1;
  for (int cb = 0; cb < kCoarseB; ++cb) {
    const double bound = lowerBound(t.coarseBounds[cb], u, v);
    if (bound >= best.d || bound > known) continue;
    v4d bestD = splat(best.d);
    v4i bestI = {-1, -1, -1, -1};
    for (int i = 0; i < kCoarseRow; i += 4) {
      v4d d = distances(t.coarseU[cb], t.coarseV[cb], i, vu, vv);
      v4i better = d < bestD;
      bestD = better ? d : bestD;
      bestI = better ? v4i{i, i + 1, i + 2, i + 3} : bestI;
    }
    int winner = -1;
    double winnerD = best.d;
    for (int l = 0; l < 4; ++l) {
      if (bestI[l] < 0) continue;
      if (bestD[l] < winnerD || (bestD[l] == winnerD && bestI[l] < winner)) {
        winnerD = bestD[l];
        winner = static_cast<int>(bestI[l]);
      }
    }
    if (winner >= 0) {
      best = {winnerD, winner * 50, cb * 50};
      found = cb * kCoarseRow + winner;
    }
  }
  return found;
}

// One row of a refinement pass over candidates a = first, first + step, … The row's end moves
// to a + reach after each new best at a. The row holds the candidates contiguously, candidate
// a at index (a - first) / step + base; `bounds` covers it in blocks of kBlock.
PENWISE_INLINE void scanRow(const double* rowU, const double* rowV, const SearchBounds* bounds,
                            int base, int first, int step, int reach, int b, double u, double v,
                            Best& best) {
  int end = best.a + reach;  // the end at the row's start, from the best so far
  const v4d vu = splat(u), vv = splat(v);
  int index = base;
  int boundBlock = -1;
  double bound = 0;
  for (int a = first; a < (end < kVirtualA ? end : kVirtualA);) {
    int block = index / kBlock;
    if (block != boundBlock) {
      boundBlock = block;
      bound = lowerBound(bounds[block], u, v);
    }
    if (bound >= best.d) {  // nothing in the rest of this block can improve: skip it
      int next = (block + 1) * kBlock;
      a += (next - index) * step;
      index = next;
      continue;
    }
    v4d d = distances(rowU, rowV, index, vu, vv);
    if (anyLane(d < splat(best.d))) {
      // A lane improves: take the four in order, with the bound as the scan would have it.
      for (int l = 0; l < 4; ++l) {
        int al = a + l * step;
        if (al >= (end < kVirtualA ? end : kVirtualA)) break;
        if (d[l] < best.d) {
          best.d = d[l];
          best.a = al;
          best.b = b;
          end = al + reach;
        }
      }
    }
    a += 4 * step;
    index += 4;
  }
}

// A refinement pass: rows b = max(bB - rows, 0), … while b < min(bB + rows, 828) with bB the
// best so far at each row; each row scans a from max(aB - reach, 0).
PENWISE_INLINE void refinePass(const LookupTables& t, double u, double v, int step, int rows,
                               int reach, Best& best) {
  int b = best.b - rows > 0 ? best.b - rows : 0;
  bool onLattice = step == 5 && best.a % 5 == 0 && b % 5 == 0;
  const bool bounded = step == 1 || onLattice;
  // Rows whose V all lie too far above or below v cannot improve on the best: the leading run
  // of them is passed over, and the scan ends at the first row after which all of them are.
  const double* rowsUpToMaxV = step == 1 ? t.rowsUpToMaxV : t.latRowsUpToMaxV;
  const double* rowsFromMinV = step == 1 ? t.rowsFromMinV : t.latRowsFromMinV;
  const int perRow = step == 1 ? 1 : 5;
  if (bounded)
    while (b < kVirtualB && v - rowsUpToMaxV[b / perRow] >= best.d) b += step;
  for (; b < (best.b + rows < kVirtualB ? best.b + rows : kVirtualB); b += step) {
    if (bounded && rowsFromMinV[b / perRow] - v >= best.d) break;
    int first = best.a - reach > 0 ? best.a - reach : 0;
    // A row with nothing nearer than the best so far changes nothing: not even its bounds.
    const SearchBounds& whole = step == 1 ? t.fullRowBounds[b] : t.latRowBounds[b / 5];
    if (bounded && lowerBound(whole, u, v) >= best.d) continue;
    if (step == 1) {
      scanRow(t.fwdU[b], t.fwdV[b], t.rowBounds[b], first, first, 1, reach, b, u, v, best);
    } else if (onLattice) {
      scanRow(t.latU[b / 5], t.latV[b / 5], t.latBounds[b / 5], first / 5, first, 5, reach, b, u, v,
              best);
    } else {
      // Only when the coarse pass found nothing and the search starts off the lattice.
      int end = best.a + reach;
      for (int a = first; a < (end < kVirtualA ? end : kVirtualA); a += step) {
        double d = std::fabs(t.fwdU[b][a] - u) + std::fabs(t.fwdV[b][a] - v);
        if (d < best.d) {
          best = {d, a, b};
          end = a + reach;
        }
      }
    }
  }
}

PENWISE_INLINE int searchNearest(const LookupTables& t, double u, double v, double out[2],
                                 int hint = -1) {
  Best best;
  int found = coarsePass(t, u, v, best, hint);
  refinePass(t, u, v, 5, 100, 50, best);
  refinePass(t, u, v, 1, 10, 5, best);
  out[0] = best.a - 30;
  out[1] = best.b - 30;
  return found;
}

PENWISE_INLINE void inverseRows(LookupTables& t, int tableN, int first, int last) {
  for (int i = first; i < last; ++i)
    for (int j = 0, hint = -1; j < tableN; ++j) {
      double out[2];
      // Neighbouring camera points have neighbouring answers: each one hints the next.
      hint = searchNearest(t, t.Us[i], t.Vs[j], out, hint);
      t.UVX[i][j] = out[0];
      t.UVY[i][j] = out[1];
    }
}

// The same code compiled twice: for processors with AVX2 and for any x86-64.
__attribute__((target("avx2"))) void uv2xyAvx2(const double in[2], double out[2]) {
  searchNearest(gTables, in[0], in[1], out);
}
void uv2xyBase(const double in[2], double out[2]) {
  searchNearest(gTables, in[0], in[1], out);
}
__attribute__((target("avx2"))) void inverseRowsAvx2(LookupTables& t, int n, int first, int last) {
  inverseRows(t, n, first, last);
}
void inverseRowsBase(LookupTables& t, int n, int first, int last) {
  inverseRows(t, n, first, last);
}

}  // namespace

void uv2xy(const double in[2], double out[2]) {
  (hasAvx2() ? uv2xyAvx2 : uv2xyBase)(in, out);
}

void fillInverseRows(LookupTables& t, int tableN, int first, int last) {
  (hasAvx2() ? inverseRowsAvx2 : inverseRowsBase)(t, tableN, first, last);
}

}  // namespace penwise
