// The nearest-point search for one instruction set; inverse_search.cpp includes it once per set.
// No include guard: each inclusion sits in its own namespace, which provides the vector type V of
// kW doubles, PENWISE_TARGET (the set's function attributes) and the helpers load, store, splat,
// absolute, minimum, maximum, lessMask, lessEqualMask and equalMask (bit l for lane l).

PENWISE_TARGET PENWISE_INLINE V distances(const double* rowU, const double* rowV, int at, V u,
                                          V v) {
  return absolute(load(rowU + at) - u) + absolute(load(rowV + at) - v);
}

// The smallest lane of `v`, which holds no NaN.
PENWISE_TARGET PENWISE_INLINE double smallestLane(V v) {
  double lanes[kW];
  store(lanes, v);
  double smallest = lanes[0];
  for (int l = 1; l < kW; ++l) smallest = lanes[l] < smallest ? lanes[l] : smallest;
  return smallest;
}

// The coarse pass's winner is the earliest coarse point at the smallest distance below 99999.
// `hint` (a coarse row and column, or -1) is a point known beforehand, usually the winner for
// the neighbouring camera point: no row whose bound lies above its distance can hold the
// winner, so such rows are skipped before anything better has been met. Returns the winner's
// row and column as the next hint.
PENWISE_TARGET PENWISE_INLINE int coarsePass(const LookupTables& t, double u, double v, Best& best,
                                             int hint) {
  const V vu = splat(u), vv = splat(v);
  double known = std::numeric_limits<double>::infinity();
  if (hint >= 0) {
    const int hb = hint / kCoarseRow, ha = hint % kCoarseRow;
    known = std::fabs(t.coarseU[hb][ha] - u) + std::fabs(t.coarseV[hb][ha] - v);
  }
  // Every row's bound at once. Each term is at most the corresponding term of every entry's
  // distance, computed with the same roundings, so no entry of a row comes nearer than it. Rows
  // whose bound lies above `known`, or not below the best, are passed over; the best falls
  // while rows are scanned, so the second test is made again before each row.
  double bound[kCoarseRowsPadded];
  uint32_t open = 0;
  const V zero = splat(0.0), vKnown = splat(known), vBest = splat(best.d);
#pragma GCC unroll 16
  for (int cb = 0; cb < kCoarseRowsPadded; cb += kW) {
    // maximum(x, y) is x > y ? x : y, lane by lane.
    V du = maximum(load(t.coarseMinU + cb) - vu, vu - load(t.coarseMaxU + cb));
    V dv = maximum(load(t.coarseMinV + cb) - vv, vv - load(t.coarseMaxV + cb));
    V rowBound = maximum(du, zero) + maximum(dv, zero);
    store(bound + cb, rowBound);
    const uint32_t shut = lessMask(vKnown, rowBound) | lessEqualMask(vBest, rowBound);
    open |= (~shut & ((1u << kW) - 1)) << cb;
  }
  open &= (1u << kCoarseB) - 1;
  int found = -1;
  for (; open != 0; open &= open - 1) {
    const int cb = __builtin_ctz(open);
    if (bound[cb] >= best.d) continue;
    // The row's sequential winner is its first entry at its smallest distance, if that lies
    // below the best: the smallest distance first (a NaN, never nearer, drops out of minimum),
    // then the first entry at it.
    V d[kCoarseRow / kW];
    V least = splat(best.d);
    for (int i = 0; i < kCoarseRow / kW; ++i) {
      d[i] = distances(t.coarseU[cb], t.coarseV[cb], i * kW, vu, vv);
      least = minimum(d[i], least);
    }
    const double smallest = smallestLane(least);
    if (!(smallest < best.d)) continue;
    uint32_t at = 0;
    for (int i = 0; i < kCoarseRow / kW; ++i) at |= equalMask(d[i], splat(smallest)) << (i * kW);
    const int ca = __builtin_ctz(at);
    best = {smallest, ca * 50, cb * 50};
    found = cb * kCoarseRow + ca;
  }
  return found;
}

// The distances of the `count` (at most kMax) entries of a row from `at` on to (u, v), into
// `d`, and which of them lie below `best` (bit k for entry at + k). Computing them all costs
// less than deciding which to leave out.
template <int kMax>
PENWISE_TARGET PENWISE_INLINE uint32_t nearerInWindow(const double* rowU, const double* rowV,
                                                      int at, int count, V u, V v, double best,
                                                      double* d) {
  const V vBest = splat(best);
  uint32_t nearer = 0;
#pragma GCC unroll 16
  for (int k = 0; k < kMax; k += kW) {
    const V dk = distances(rowU, rowV, at + k, u, v);
    store(d + k, dk);
    nearer |= lessMask(dk, vBest) << k;
  }
  return nearer & ((1u << count) - 1);
}

// The rest of a row of a refinement pass in grid units (one entry per candidate), from entry
// a on while a < end. The end moves to a + kReach after each new best at a.
template <int kReach, int kColumns>
PENWISE_TARGET PENWISE_INLINE void scanRow(const double* rowU, const double* rowV, int a, int end,
                                           int b, V u, V v, double& bestD, int& bestA, int& bestB) {
  for (; a < end; a += kW) {
    const V d = distances(rowU, rowV, a, u, v);
    const uint32_t nearer = lessMask(d, splat(bestD));
    if (nearer == 0) continue;
    const int within = end - a;
    if (within < kW && (nearer & ((1u << within) - 1)) == 0) continue;
    const double smallest = smallestLane(minimum(d, splat(bestD)));  // a NaN drops out
    bestA = a + __builtin_ctz(equalMask(d, splat(smallest)));
    bestD = smallest;
    bestB = b;
    end = bestA + kReach < kColumns ? bestA + kReach : kColumns;
  }
}

// A refinement pass: rows b = max(bB - kRows, 0), … while b < min(bB + kRows, 828) with bB the
// best so far at each row; each row scans a from max(aB - kReach, 0) while a < aB + kReach,
// the end moving to a + kReach after each new best at a. A pass of step 5 that starts on the
// lattice stays on it and runs over lattice indices, where every bound divides by 5: a = 5 a'
// lies below min(aB + 50, 1084) exactly when a' lies below min(a'B + 10, 217), and so on.
template <int kStep, int kRows, int kReach>
PENWISE_TARGET PENWISE_INLINE void refinePass(const LookupTables& t, double u, double v,
                                              Best& best) {
  if (kStep == 5 && (best.a % 5 != 0 || best.b % 5 != 0)) {
    // Only when the coarse pass found nothing and the search starts off the lattice.
    int b = best.b - kRows > 0 ? best.b - kRows : 0;
    for (; b < (best.b + kRows < kVirtualB ? best.b + kRows : kVirtualB); b += kStep) {
      int first = best.a - kReach > 0 ? best.a - kReach : 0;
      int end = best.a + kReach;
      for (int a = first; a < (end < kVirtualA ? end : kVirtualA); a += kStep) {
        double d = std::fabs(t.fwdU[b][a] - u) + std::fabs(t.fwdV[b][a] - v);
        if (d < best.d) {
          best = {d, a, b};
          end = a + kReach;
        }
      }
    }
    return;
  }
  constexpr int kR = kReach / kStep, kP = kRows / kStep;
  static_assert(kR > kW - 1);  // a new best's reach covers the rest of its vector
  constexpr int kColumns = kStep == 1 ? kVirtualA : kLatticeA;
  constexpr int kGridRows = kStep == 1 ? kVirtualB : kLatticeB;
  constexpr int kRowStride = kStep == 1 ? kVirtualA + kRowPad : kLatticeA + kRowPad;
  static_assert(kR * kStep == kReach && kP * kStep == kRows);
  static_assert((kColumns - 1) * kStep < kVirtualA && kColumns * kStep >= kVirtualA);
  static_assert((kGridRows - 1) * kStep < kVirtualB && kGridRows * kStep >= kVirtualB);
  const double* baseU = kStep == 1 ? &t.fwdU[0][0] : &t.latU[0][0];
  const double* baseV = kStep == 1 ? &t.fwdV[0][0] : &t.latV[0][0];
  const double* minV = kStep == 1 ? &t.runMinV[0][0] : &t.latRunMinV[0][0];
  const double* maxV = kStep == 1 ? &t.runMaxV[0][0] : &t.latRunMaxV[0][0];
  constexpr int kStride = kStep == 1 ? kRunRows : kRunLatticeRows;
  constexpr int kRunStep = kStep == 1 ? kRunStepA : kRunStepLattice;
  // The candidates a row starts with, rounded up to whole vectors; the reads stay in the row.
  constexpr int kWindow = (2 * kR + kW - 1) / kW * kW;
  static_assert(kWindow <= 32 && kColumns - 1 - kR + kWindow <= kColumns + kRowPad);
  // A window starting in run j's first kRunStep entries lies inside it.
  static_assert(kRunStep - 1 + 2 * kR <= kRunLength && kGridRows <= kStride);
  const V vu = splat(u), vv = splat(v);
  double bestD = best.d;
  int bestA = best.a / kStep, bestB = best.b / kStep;
  // What a row starts with, worked out afresh after each new best: the last row, the window,
  // and the V bounds of the run that holds the window.
  int limit, first, end, count;
  const double *lo, *hi;
  auto settle = [&] {
    limit = bestB + kP < kGridRows ? bestB + kP : kGridRows;
    first = bestA - kR > 0 ? bestA - kR : 0;
    end = bestA + kR < kColumns ? bestA + kR : kColumns;
    count = end - first;
    lo = minV + first / kRunStep * kStride;
    hi = maxV + first / kRunStep * kStride;
  };
  settle();
  for (int r = bestB - kP > 0 ? bestB - kP : 0; r < limit; ++r) {
    // Until the next new best, a row can only improve on it within the window it starts with.
    // A row whose V there all lies at least the best distance from v is passed over: the gap
    // is at most the V term of every entry's distance, computed with the same rounding, and
    // the U term only adds to it. An empty run's bounds give +inf; nothing is NaN. (A test a
    // row at a time predicts better than one of several rows at once.)
    const double gap = v - hi[r] > lo[r] - v ? v - hi[r] : lo[r] - v;
    if (!(gap < bestD)) continue;
    const double* rowU = baseU + r * kRowStride;
    const double* rowV = baseV + r * kRowStride;
    // A row with nothing nearer than the best within its window changes nothing: its end only
    // moves on a new best. Only the entries nearer than the best at the row's start can
    // become the best, in order while they lie before the end.
    double d[kWindow];
    uint32_t nearer = nearerInWindow<kWindow>(rowU, rowV, first, count, vu, vv, bestD, d);
    if (nearer == 0) continue;
    int rowEnd = end;
    for (; nearer != 0; nearer &= nearer - 1) {
      const int k = __builtin_ctz(nearer);
      if (first + k >= rowEnd) break;
      if (d[k] < bestD) {
        bestD = d[k];
        bestA = first + k;
        rowEnd = bestA + kR < kColumns ? bestA + kR : kColumns;
      }
    }
    bestB = r;
    // Past the window when a new best near its end has moved the end beyond it.
    if (nearer == 0) scanRow<kR, kColumns>(rowU, rowV, end, rowEnd, r, vu, vv, bestD, bestA, bestB);
    settle();
  }
  best = {bestD, bestA * kStep, bestB * kStep};
}

PENWISE_TARGET PENWISE_INLINE int searchNearest(const LookupTables& t, double u, double v,
                                                double out[2], int hint = -1) {
  Best best;
  int found = coarsePass(t, u, v, best, hint);
  refinePass<5, 100, 50>(t, u, v, best);
  refinePass<1, 10, 5>(t, u, v, best);
  out[0] = best.a - 30;
  out[1] = best.b - 30;
  return found;
}

PENWISE_TARGET void inverseRows(LookupTables& t, int tableN, int first, int last) {
  for (int i = first; i < last; ++i)
    for (int j = 0, hint = -1; j < tableN; ++j) {
      double out[2];
      // Neighbouring camera points have neighbouring answers: each one hints the next.
      hint = searchNearest(t, t.Us[i], t.Vs[j], out, hint);
      t.UVX[i][j] = out[0];
      t.UVY[i][j] = out[1];
    }
}

PENWISE_TARGET void nearest(const double in[2], double out[2]) {
  searchNearest(gTables, in[0], in[1], out);
}
