// Camera reading to screen position: planar interpolation in the inverse tables.
#include "engine/position/reading_correction.h"

#include "engine/config/settings.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"

namespace penwise {

namespace {

// Inlined into TransB as well: it runs on every frame, and the out-of-line call measured about
// 15 % slower in the table benchmark.
[[gnu::always_inline]] inline ScreenPosition correct(double U, double V, const EngineSettings& s,
                                                     const LookupTables& t,
                                                     const ReferenceGrid& grid) {
  if (s.STEP_U < 1 || s.STEP_V < 1) return {};  // no geometry yet: the tables are empty
  // The neighbours i + 1 and j + 1 must stay inside the 800 × 800 tables: a cell at the last row
  // or column is clamped to the one before and extrapolated from it. Readings are never negative;
  // anything else lands in the first cell.
  constexpr double kLastCell = kTableMax - 2;
  double ci = U / s.STEP_U, cj = V / s.STEP_V;
  int i = ci >= kLastCell ? kTableMax - 2 : (ci > 0 ? static_cast<int>(ci) : 0);
  int j = cj >= kLastCell ? kTableMax - 2 : (cj > 0 ? static_cast<int>(cj) : 0);
  double fu = U - (i * s.STEP_U);
  double fv = V - (j * s.STEP_V);
  double x0 = t.UVX[i][j];
  double x = x0 + (t.UVX[i + 1][j] - x0) * fu / s.STEP_U + (t.UVX[i][j + 1] - x0) * fv / s.STEP_V;
  double y0 = t.UVY[i][j];
  double y = y0 + (t.UVY[i + 1][j] - y0) * fu / s.STEP_U + (t.UVY[i][j + 1] - y0) * fv / s.STEP_V;
  return {x * grid.scrRx, y * grid.scrRy};
}

}  // namespace

ScreenPosition correctReading(double u, double v, const EngineSettings& settings,
                              const LookupTables& tables, const ReferenceGrid& grid) {
  return correct(u, v, settings, tables, grid);
}

void TransB() {
  ScreenPosition p = correct(SPOT.x, SPOT.y, gSettings, gTables, gGrid);
  SPOT.x = p.x;
  SPOT.y = p.y;
}

}  // namespace penwise
