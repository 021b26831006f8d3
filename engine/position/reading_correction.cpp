// Camera reading to screen position: planar interpolation in the inverse tables.
#include "engine/position/reading_correction.h"

#include "engine/config/settings.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"

namespace penwise {

void TransB() {
  const EngineSettings& s = gSettings;
  const LookupTables& t = gTables;
  if (s.STEP_U < 1 || s.STEP_V < 1) {  // no geometry yet: the tables are empty
    SPOT.x = 0;
    SPOT.y = 0;
    return;
  }
  const double U = SPOT.x, V = SPOT.y;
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
  SPOT.x = x * gGrid.scrRx;
  SPOT.y = y * gGrid.scrRy;
}

}  // namespace penwise
