// Building the lookup tables from a calibration: curves, forward map, inverse map, borders.
#include "engine/position/lookup_tables.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "engine/config/settings.h"
#include "engine/position/curve_fit.h"
#include "engine/position/curve_weights.h"
#include "engine/position/forward_map.h"
#include "engine/position/inverse_search.h"
#include "engine/position/reference_grid.h"
#include "platform/log.h"

namespace penwise {
namespace {

// The tables are some 25 MB of zeros until a build writes them. Zero pages straight from the
// system (a large calloc is a fresh mapping) cost no memory until they are written, so a driver
// that waits for a unit holds none of it, and a build makes resident only the rows it fills.
// All-zero bits are exactly what the members' "= {}" give, and an aggregate's lifetime begins
// with its storage. The storage is aligned by hand to the tables' cache-line alignment, which
// calloc does not promise.
LookupTables& storage() {
  static_assert(std::is_aggregate_v<LookupTables> &&
                std::is_trivially_destructible_v<LookupTables>);
  constexpr size_t kAlign = alignof(LookupTables);
  static void* block = std::calloc(1, sizeof(LookupTables) + kAlign);
  if (!block) throw std::bad_alloc();
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + kAlign - 1) / kAlign * kAlign;
  return *reinterpret_cast<LookupTables*>(at);
}

// Runs body(first, last) over [0, count) in chunks of `chunk` rows, taken in turn by this
// thread and one short-lived worker per further core, so the cores stay evenly loaded when rows
// differ in cost. A worker that cannot be started leaves its share to the others.
template <class Body>
void parallelRows(int count, int chunk, Body body) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int at = next.fetch_add(chunk); at < count; at = next.fetch_add(chunk))
      body(at, std::min(at + chunk, count));
  };
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned w = 1; w < cores && static_cast<int>(w) * chunk < count; ++w) {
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

// The V range of every run of a row of `real` entries, into minV[j][row] and maxV[j][row]
// (rows of `stride`): runs of kRunLength entries starting every `runStep`, from the ranges of
// blocks of runStep entries.
void runsOf(const double* v, int real, int runStep, int row, double* minV, double* maxV,
            int stride) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double blockMin[kVirtualA / kRunStepLattice + kRunLength], blockMax[std::size(blockMin)];
  const int blocks = (real + runStep - 1) / runStep, perRun = kRunLength / runStep;
  static_assert(kRunStepA % 2 == 0 && kRunStepLattice % 2 == 0);
  const int whole = real / runStep;
  for (int k = 0; k < whole; ++k) {
    // Two entries at a time (both run steps are even); the minimum and maximum instructions
    // keep their second operand when the first is NaN, so a NaN is left out as in the scalar
    // loop below.
    __m128d lo = _mm_set1_pd(inf), hi = _mm_set1_pd(-inf);
    for (int i = k * runStep; i < (k + 1) * runStep; i += 2) {
      const __m128d x = _mm_loadu_pd(v + i);
      lo = _mm_min_pd(x, lo);
      hi = _mm_max_pd(x, hi);
    }
    blockMin[k] = std::min(_mm_cvtsd_f64(lo), _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo)));
    blockMax[k] = std::max(_mm_cvtsd_f64(hi), _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi)));
  }
  for (int k = whole; k < blocks + perRun; ++k) {
    double lo = inf, hi = -inf;
    for (int i = k * runStep; i < std::min((k + 1) * runStep, real); ++i) {
      lo = v[i] < lo ? v[i] : lo;  // a NaN compares false: left out
      hi = v[i] > hi ? v[i] : hi;
    }
    blockMin[k] = lo;
    blockMax[k] = hi;
  }
  for (int j = 0; j < blocks; ++j) {
    double lo = blockMin[j], hi = blockMax[j];
    for (int k = j + 1; k < j + perRun; ++k) {
      lo = std::min(lo, blockMin[k]);
      hi = std::max(hi, blockMax[k]);
    }
    minV[j * stride + row] = lo;
    maxV[j * stride + row] = hi;
  }
}

void latticeRow(LookupTables& t, int lb) {
  for (int la = 0; la < kLatticeA; ++la) {
    t.latU[lb][la] = t.fwdU[5 * lb][5 * la];
    t.latV[lb][la] = t.fwdV[5 * lb][5 * la];
  }
  for (int p = kLatticeA; p < kLatticeA + kRowPad; ++p) t.latU[lb][p] = t.latV[lb][p] = kNeverNear;
  runsOf(t.latV[lb], kLatticeA, kRunStepLattice, lb, &t.latRunMinV[0][0], &t.latRunMaxV[0][0],
         kRunLatticeRows);
}

void coarseRow(LookupTables& t, int cb) {
  for (int ca = 0; ca < kCoarseA; ++ca) {
    t.coarseU[cb][ca] = t.fwdU[50 * cb][50 * ca];
    t.coarseV[cb][ca] = t.fwdV[50 * cb][50 * ca];
  }
  for (int p = kCoarseA; p < kCoarseRow; ++p) t.coarseU[cb][p] = t.coarseV[cb][p] = kNeverNear;
  const SearchBounds row = boundsOf(t.coarseU[cb], t.coarseV[cb], 0, kCoarseA, kCoarseA);
  t.coarseMinU[cb] = row.minU, t.coarseMaxU[cb] = row.maxU;
  t.coarseMinV[cb] = row.minV, t.coarseMaxV[cb] = row.maxV;
}

// Padding and bounds of forward-map rows [first, last), and the lattice rows they hold, right
// after they were computed (each lattice row is written by the thread that made its row).
void finishRows(LookupTables& t, int first, int last) {
  for (int b = first; b < last; ++b) {
    for (int p = kVirtualA; p < kVirtualA + kRowPad; ++p) t.fwdU[b][p] = t.fwdV[b][p] = kNeverNear;
    runsOf(t.fwdV[b], kVirtualA, kRunStepA, b, &t.runMinV[0][0], &t.runMaxV[0][0], kRunRows);
    if (b % 5 == 0) latticeRow(t, b / 5);
    if (b % 50 == 0) coarseRow(t, b / 50);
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

  // Blocks of forward rows that hold whole cache lines of the bounds of their rows and of their
  // lattice rows (every fifth row).
  parallelRows(kVirtualB, 5 * kRowsPerLine, [&](int first, int last) {
    forwardRows(t, weights, first, last);
    finishRows(t, first, last);
  });

  const int tableN = s.TableN;
  parallelRows(s.TableM, 4, [&](int first, int last) { fillInverseRows(t, tableN, first, last); });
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
