// The calibration the fuzz targets correct readings with: an affine 5 x 5 one on a 1920 x 1080
// screen, so that camera readings from about 60 to 880 and 40 to 616 land on the screen and
// others beside it. Built into the engine's tables as a start-up builds them.
#pragma once

#include "engine/config/settings.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"

namespace penwise::fuzzing {

inline constexpr int kScreenW = 1920, kScreenH = 1080;

// Replaces the settings and the grid; whether the tables could be built.
inline bool buildAffineTables() {
  gSettings = EngineSettings{};
  gSettings.refNx = gSettings.refNy = 5;
  gSettings.sideSpace = 5;
  gSettings.TableM = 338;
  gSettings.TableN = 350;
  gSettings.STEP_U = 3;
  gSettings.STEP_V = 2;
  gGrid = ReferenceGrid{};
  gGrid.scrX = kScreenW;
  gGrid.scrY = kScreenH;
  CalcRefXY();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      gSettings.Ul[r * 5 + c] = 0.8 * gGrid.Xs[c] + 60;
      gSettings.Vl[r * 5 + c] = 0.75 * gGrid.Ys[r] + 40;
    }
  return Calc_TB();
}

}  // namespace penwise::fuzzing
