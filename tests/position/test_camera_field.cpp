// The screen's place in the camera's field from a calibration's target readings: coverage, the
// edge and spacing warnings, and grids that are no calibration.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/position/camera_field.h"

namespace penwise {
namespace {

struct Grid {
  int nx, ny;
  std::vector<double> u, v;
};

// nx × ny targets, top row first, each row evenly spaced from its left end to its right end; the
// rows' ends run straight from the top corners to the bottom ones (a keystone when they differ).
Grid quad(int nx, int ny, double topLeftU, double topRightU, double top, double bottomLeftU,
          double bottomRightU, double bottom) {
  Grid g{nx, ny, {}, {}};
  for (int r = 0; r < ny; ++r) {
    const double t = r / (ny - 1.0);
    const double left = topLeftU + t * (bottomLeftU - topLeftU);
    const double right = topRightU + t * (bottomRightU - topRightU);
    for (int c = 0; c < nx; ++c) {
      g.u.push_back(left + c * (right - left) / (nx - 1));
      g.v.push_back(top + t * (bottom - top));
    }
  }
  return g;
}

Grid rect(int nx, int ny, double left, double top, double right, double bottom) {
  return quad(nx, ny, left, right, top, left, right, bottom);
}

struct Case {
  const char* name;
  Grid grid;
  bool calibrated;
  double coverage, margin, spacing;
  bool nearEdge, crowded;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

Grid withTarget(Grid g, int k, double u, double v) {
  g.u[k] = u;
  g.v[k] = v;
  return g;
}

const Case kCases[] = {
    {"WellInside", rect(5, 5, 100, 80, 900, 720), true, 64.0, 10.0, 160, false, false},
    // Seen mirrored, the ring turns the other way: still the same area.
    {"Mirrored", rect(5, 5, 900, 80, 100, 720), true, 64.0, 10.0, 160, false, false},
    {"TouchingTheLeftEdge", rect(5, 5, 10, 80, 900, 720), true, 71.2, 1.0, 160, true, false},
    {"TouchingTheBottomEdge", rect(5, 4, 100, 80, 900, 790), true, 71.0, 1.25, 200, true, false},
    {"SqueezedSmall", rect(7, 7, 450, 360, 570, 456), true, 1.44, 43.0, 16, false, true},
    // The bottom of the screen squeezed: a unit askew. The top row stays well spaced.
    {"Keystone", quad(5, 5, 100, 900, 80, 460, 540, 720), true, 35.2, 10.0, 20, false, true},
    {"DegenerateOneRow", rect(5, 5, 100, 400, 900, 400), false, 0, 0, 0, false, false},
    {"TwoTargetsAtOnePlace", withTarget(rect(5, 5, 100, 80, 900, 720), 1, 100, 80), false, 0, 0, 0,
     false, false},
    {"Folded", withTarget(rect(5, 5, 100, 80, 900, 720), 6, 50, 300), false, 0, 0, 0, false, false},
    {"OutsideTheField", rect(5, 5, 100, 80, 1000, 720), false, 0, 0, 0, false, false},
    {"TooFewTargets", rect(2, 5, 100, 80, 900, 720), false, 0, 0, 0, false, false},
    {"NeverCalibrated", Grid{5, 5, std::vector<double>(25), std::vector<double>(25)}, false, 0, 0,
     0, false, false},
};

class CameraFieldTest : public ::testing::TestWithParam<Case> {};

TEST_P(CameraFieldTest, CoverageMarginSpacingAndWarnings) {
  const Case& c = GetParam();
  FieldPlacement p = assessPlacement(c.grid.nx, c.grid.ny, c.grid.u.data(), c.grid.v.data());
  ASSERT_EQ(p.calibrated, c.calibrated);
  EXPECT_NEAR(p.coveragePercent, c.coverage, 1e-9);
  EXPECT_NEAR(p.edgeMarginPercent, c.margin, 1e-9);
  EXPECT_NEAR(p.smallestSpacing, c.spacing, 1e-9);
  EXPECT_EQ(p.nearEdge, c.nearEdge);
  EXPECT_EQ(p.crowded, c.crowded);
}

INSTANTIATE_TEST_SUITE_P(Grids, CameraFieldTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraFieldOutline, TheRingGoesRoundTheEdgeTargetsOnce) {
  int ring[4 * kMaxGridSide];
  ASSERT_EQ(outlineRing(4, 3, ring), 10);
  EXPECT_EQ(std::vector<int>(ring, ring + 10), (std::vector<int>{0, 1, 2, 3, 7, 11, 10, 9, 8, 4}));
}

}  // namespace
}  // namespace penwise
