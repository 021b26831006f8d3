// Building the lookup tables from a calibration: curves, forward map, inverse map, borders.
#include "engine/position/lookup_tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/calibration/reference_grid.h"
#include "engine/config/settings.h"
#include "engine/position/curve_fit.h"
#include "engine/position/curve_weights.h"
#include "engine/position/forward_map.h"
#include "engine/position/inverse_search.h"
#include "platform/log.h"

namespace penwise {
namespace {

LookupTables& storage() {
  static LookupTables* tables = new LookupTables();
  return *tables;
}

// Runs body(first, last) over [0, count) in chunks of a few rows, taken in turn by this thread
// and one short-lived worker per further core, so the cores stay evenly loaded when rows differ
// in cost. A worker that cannot be started leaves its share to the others.
template <class Body>
void parallelRows(int count, Body body) {
  constexpr int kChunk = 4;
  std::atomic<int> next{0};
  auto work = [&] {
    for (int at = next.fetch_add(kChunk); at < count; at = next.fetch_add(kChunk))
      body(at, std::min(at + kChunk, count));
  };
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned w = 1; w < cores && static_cast<int>(w) * kChunk < count; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (auto& w : workers) w.join();
}

// Bounds of entries [first, last) of a row; padding lies beyond `real` and is left out.
SearchBounds boundsOf(const double* u, const double* v, int first, int last, int real) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  SearchBounds b{inf, -inf, inf, -inf};
  for (int i = first; i < std::min(last, real); ++i) {
    if (std::isnan(u[i]) || std::isnan(v[i])) continue;
    b.minU = std::min(b.minU, u[i]);
    b.maxU = std::max(b.maxU, u[i]);
    b.minV = std::min(b.minV, v[i]);
    b.maxV = std::max(b.maxV, v[i]);
  }
  return b;
}

void runningBounds(const SearchBounds* rows, int count, double* upToMaxV, double* fromMinV) {
  double most = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < count; ++r) upToMaxV[r] = most = std::max(most, rows[r].maxV);
  double least = std::numeric_limits<double>::infinity();
  for (int r = count - 1; r >= 0; --r) fromMinV[r] = least = std::min(least, rows[r].minV);
}

// Padding and bounds of forward-map rows [first, last), right after they were computed.
void finishRows(LookupTables& t, int first, int last) {
  for (int b = first; b < last; ++b) {
    for (int p = kVirtualA; p < kVirtualA + kRowPad; ++p) t.fwdU[b][p] = t.fwdV[b][p] = kNeverNear;
    SearchBounds whole = boundsOf(t.fwdU[b], t.fwdV[b], 0, 0, 0);  // empty: nothing yet
    for (int k = 0; k < kRowBlocks; ++k) {
      const SearchBounds& block = t.rowBounds[b][k] =
          boundsOf(t.fwdU[b], t.fwdV[b], k * kBlock, (k + 1) * kBlock, kVirtualA);
      whole = {std::min(whole.minU, block.minU), std::max(whole.maxU, block.maxU),
               std::min(whole.minV, block.minV), std::max(whole.maxV, block.maxV)};
    }
    t.fullRowBounds[b] = whole;
  }
}

void buildLattices(LookupTables& t) {
  for (int lb = 0; lb < kLatticeB; ++lb) {
    for (int la = 0; la < kLatticeA; ++la) {
      t.latU[lb][la] = t.fwdU[5 * lb][5 * la];
      t.latV[lb][la] = t.fwdV[5 * lb][5 * la];
    }
    for (int p = kLatticeA; p < kLatticeA + kRowPad; ++p)
      t.latU[lb][p] = t.latV[lb][p] = kNeverNear;
    for (int k = 0; k < kLatticeBlocks; ++k)
      t.latBounds[lb][k] =
          boundsOf(t.latU[lb], t.latV[lb], k * kBlock, (k + 1) * kBlock, kLatticeA);
    t.latRowBounds[lb] = boundsOf(t.latU[lb], t.latV[lb], 0, kLatticeA, kLatticeA);
  }
  runningBounds(t.latRowBounds, kLatticeB, t.latRowsUpToMaxV, t.latRowsFromMinV);
  runningBounds(t.fullRowBounds, kVirtualB, t.rowsUpToMaxV, t.rowsFromMinV);
  for (int cb = 0; cb < kCoarseB; ++cb) {
    for (int ca = 0; ca < kCoarseA; ++ca) {
      t.coarseU[cb][ca] = t.fwdU[50 * cb][50 * ca];
      t.coarseV[cb][ca] = t.fwdV[50 * cb][50 * ca];
    }
    for (int p = kCoarseA; p < kCoarseRow; ++p) t.coarseU[cb][p] = t.coarseV[cb][p] = kNeverNear;
    t.coarseBounds[cb] = boundsOf(t.coarseU[cb], t.coarseV[cb], 0, kCoarseA, kCoarseA);
  }
}

bool usableCalibration(const EngineSettings& s) {
  return s.refNx >= 3 && s.refNx <= 7 && s.refNy >= 3 && s.refNy <= 7 && s.TableM >= 1 &&
         s.TableM <= kTableMax && s.TableN >= 1 && s.TableN <= kTableMax && s.STEP_U >= 1 &&
         s.STEP_V >= 1;
}

// Truncation toward zero that saturates instead of leaving the int range.
int32_t truncSaturated(double x) {
  if (!(x > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(x);
}

}  // namespace

LookupTables& gTables = storage();

bool Calc_TB() {
  platform::diagLine("CTB: --------------------");
  const EngineSettings& s = gSettings;
  if (!usableCalibration(s)) {
    platform::diag("CTB: grid %dx%d or table %dx%d step %d,%d cannot be built\n", s.refNx, s.refNy,
                   s.TableM, s.TableN, s.STEP_U, s.STEP_V);
    return false;
  }
  LookupTables& t = gTables;
  const int nx = s.refNx, ny = s.refNy;

  for (int i = 0; i < s.TableM; ++i) t.Us[i] = i * s.STEP_U;
  for (int j = 0; j < s.TableN; ++j) t.Vs[j] = j * s.STEP_V;

  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      t.UUl[c][r] = s.Ul[r * nx + c];
      t.VVl[c][r] = s.Vl[r * nx + c];
    }

  static ForwardWeights weights;  // 200 KB, rebuilt on every call; kept off the stack
  weights.prepare(gGrid.Xs, nx, gGrid.Ys, ny);

  for (int r = 0; r < ny; ++r)
    for (int a = 0; a < kVirtualA; ++a) t.gXU[r][a] = curveValue(weights.atX[a], &t.UUl[0][r], 8);
  for (int r = 0; r < ny; ++r)
    for (int a = 0; a < kVirtualA; ++a) t.gXV[r][a] = curveValue(weights.atX[a], &t.VVl[0][r], 8);
  for (int c = 0; c < nx; ++c)
    for (int b = 0; b < kVirtualB; ++b) t.gYU[c][b] = curveValue(weights.atY[b], t.UUl[c], 1);
  for (int c = 0; c < nx; ++c)
    for (int b = 0; b < kVirtualB; ++b) t.gYV[c][b] = curveValue(weights.atY[b], t.VVl[c], 1);

  parallelRows(kVirtualB, [&](int first, int last) {
    forwardRows(t, weights, first, last);
    finishRows(t, first, last);
  });
  buildLattices(t);

  const int tableN = s.TableN;
  parallelRows(s.TableM, [&](int first, int last) { fillInverseRows(t, tableN, first, last); });
  return true;
}

void CalcBD0() {
  LookupTables& t = gTables;
  const ReferenceGrid& g = gGrid;
  const int32_t limit = (gSettings.HW_Type & 0xF0) < 48 ? 750 : 1000;
  std::fill(std::begin(t.BdrL0), std::end(t.BdrL0), limit);
  std::fill(std::begin(t.BdrR0), std::end(t.BdrR0), 0);
  if (g.scrX < 1 || g.scrY < 1 || !(g.scrRx > 0) || !(g.scrRy > 0)) return;

  const int xL = truncSaturated(((-g.scrX) / 100) / g.scrRx);
  const int xR = truncSaturated((g.scrX + g.scrX / 100) / g.scrRx);
  const int yT = truncSaturated(((-g.scrY) / 100) / g.scrRy);
  const int yB = truncSaturated((g.scrY + g.scrY / 100) / g.scrRy);

  auto visit = [&](int X, int Y) {
    int a = X + 30, b = Y + 30;
    if (a < 0 || a >= kVirtualA || b < 0 || b >= kVirtualB) return;  // outside the map
    double U = t.gXYU(a, b), V = t.gXYV(a, b);
    if (std::isnan(U) || std::isnan(V)) return;
    double u = std::max(U, 0.0);
    double half = V / 2;
    int k = half < 0 ? 0 : truncSaturated(half);
    if (k >= kBorderBuckets) return;  // below the rows the unit has
    if (t.BdrL0[k] > u) t.BdrL0[k] = truncSaturated(u);
    if (u > t.BdrR0[k]) t.BdrR0[k] = truncSaturated(u);
  };
  for (int Y = yT; Y < yB; ++Y) visit(xL, Y);
  for (int Y = yT; Y < yB; ++Y) visit(xR, Y);
  for (int X = xL; X < xR; ++X) visit(X, yT);
  for (int X = xL; X < xR; ++X) visit(X, yB);

  for (auto& r : t.BdrR0) r = std::min(r, limit);
}

void resetLookupTablesForTest() {
  // All doubles and ints: zero bytes are the program-start state.
  std::memset(static_cast<void*>(&gTables), 0, sizeof(LookupTables));
}

}  // namespace penwise
