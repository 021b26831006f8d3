// The virtual reference grid, the screen scales and window, and the display's pixel grid.
#include "engine/position/reference_grid.h"

#include "engine/config/settings.h"
#include "platform/log.h"

namespace penwise {

ReferenceGrid gGrid;
PixelGrid gPixelGrid;

namespace {

constexpr double kVirtualWidth = 1024;
constexpr double kVirtualHeight = 768;

bool usableCount(int32_t count) {
  return count >= 3 && count <= 7;
}

void computeReferenceGrid() {
  auto& g = gGrid;
  const auto& s = gSettings;
  g.scrRx = g.scrX * (1 / kVirtualWidth);
  g.scrRy = g.scrY / kVirtualHeight;

  // A rejected calibration block leaves any decoded counts (up to 6503) or a margin divisor of
  // 0; Xs and Ys hold 8 entries and nothing reads them after such a block, so the grid keeps
  // its old values while the scales and the window below are still set.
  const int32_t nx = s.refNx, ny = s.refNy, space = s.sideSpace;
  if (usableCount(nx) && usableCount(ny) && space > 0) {
    double mx = kVirtualWidth / nx / space;
    for (int i = 0; i < nx; ++i) g.Xs[i] = mx + i * (kVirtualWidth - 2 * mx) / (nx - 1);
    double my = kVirtualHeight / ny / space;
    for (int j = 0; j < ny; ++j) g.Ys[j] = my + j * (kVirtualHeight - 2 * my) / (ny - 1);
  }

  g.scrL = -s.spareX;
  g.scrR = static_cast<float>(g.scrX + s.spareX);
  g.scrT = -s.spareY;
  g.scrB = static_cast<float>(g.scrY + s.spareY);
}

}  // namespace

void CalcRefXY() {
  const auto& s = gSettings;
  platform::diag("CalcRefXY: Ny=%d, Nx=%d\n", s.refNy, s.refNx);
  platform::diag("scrX=%d scrY=%d, sideSpace=%d\n", gGrid.scrX, gGrid.scrY, s.sideSpace);
  computeReferenceGrid();
}

void CalcRefXY_forCal() {
  const auto& s = gSettings;
  platform::diag("CalcRefXY -- : Ny=%d, Nx=%d  \n", s.refNy, s.refNx);
  computeReferenceGrid();
  platform::diag("scrX=%d scrY=%d, sideSpace=%d\n", gGrid.scrX, gGrid.scrY, s.sideSpace);
}

void CalcPixelGrid() {
  auto& p = gPixelGrid;
  const double w = p.scrW, h = p.scrH, space = gSettings.sideSpace;
  p.xStep = static_cast<float>((w - 2 * w / p.CalCol / space) / (p.CalCol - 1));
  p.yStep = static_cast<float>((h - 2 * h / p.CalRow / space) / (p.CalRow - 1));
}

TargetPosition targetPosition(int column, int rowFromBottom) {
  const auto& p = gPixelGrid;
  const float space = static_cast<float>(gSettings.sideSpace);
  return {p.scrW / p.CalCol / space + column * p.xStep,
          p.scrH / p.CalRow / space + rowFromBottom * p.yStep};
}

}  // namespace penwise
