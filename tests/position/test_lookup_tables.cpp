// The product's table builder against the literal one, bit for bit, and the tables' properties.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/position/cpu_features.h"
#include "engine/position/curve_fit.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reading_correction.h"
#include "engine/position/spot.h"
#include "platform/log.h"
#include "table_fixture.h"

namespace penwise::test {
namespace {

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares the forward map everywhere; reports the first difference.
::testing::AssertionResult forwardMapsEqual(const ReferenceTables& ref) {
  for (int a = 0; a < kVirtualA; ++a)
    for (int b = 0; b < kVirtualB; ++b)
      if (!sameBits(gTables.gXYU(a, b), ref.gXYUat(a, b)) ||
          !sameBits(gTables.gXYV(a, b), ref.gXYVat(a, b)))
        return ::testing::AssertionFailure()
               << "at a=" << a << " b=" << b << ": " << gTables.gXYU(a, b) << ","
               << gTables.gXYV(a, b) << " vs " << ref.gXYUat(a, b) << "," << ref.gXYVat(a, b);
  return ::testing::AssertionSuccess();
}

// Compares the inverse map on rows first, first + stride, …
::testing::AssertionResult inverseMapsEqual(ReferenceTables& ref, const CalibrationInput& in,
                                            int first, int stride) {
  for (int i = first; i < in.TableM; i += stride) {
    refInverseRows(ref, in, i, i + 1);
    for (int j = 0; j < in.TableN; ++j)
      if (!sameBits(gTables.UVX[i][j], ref.UVX[i * 800 + j]) ||
          !sameBits(gTables.UVY[i][j], ref.UVY[i * 800 + j]))
        return ::testing::AssertionFailure()
               << "at i=" << i << " j=" << j << ": " << gTables.UVX[i][j] << ","
               << gTables.UVY[i][j] << " vs " << ref.UVX[i * 800 + j] << ","
               << ref.UVY[i * 800 + j];
  }
  return ::testing::AssertionSuccess();
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLookupTablesForTest();
    gSettings = EngineSettings{};
  }
  platform::DiagCapture quiet;
};

TEST(CurveFit, MatchesTheLiteralFormulaBitForBit) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> ordinate(-50, 900), t(-40, 1100);
  for (int n = 3; n <= 7; ++n) {
    double x[8], y[8];
    for (int i = 0; i < n; ++i) {
      x[i] = 40.0 + i * (944.0 / (n - 1)) + (i % 2) * 3.7;  // uneven spacing
      y[i] = ordinate(random);
    }
    for (int i = 0; i < 2000; ++i) {
      double at = t(random);
      ASSERT_TRUE(sameBits(BW1DFIT(x, y, n, at), refBW1DFIT(x, y, n, at))) << n << " " << at;
    }
    for (int i = 0; i < n; ++i) {  // nodes: both neighbouring pieces agree there
      ASSERT_TRUE(sameBits(BW1DFIT(x, y, n, x[i]), refBW1DFIT(x, y, n, x[i])));
      EXPECT_NEAR(BW1DFIT(x, y, n, x[i]), y[i], 1e-9);
    }
  }
}

TEST(CurveFit, WhichQuadraticsAreUsed) {
  const double x[] = {0, 10, 20, 30, 40};
  const double y[] = {0, 1, 4, 20, 3};
  struct Case {
    const char* name;
    int n;
    double t;
    double expected;
  };
  const Case cases[] = {
      {"three nodes: one quadratic even far out", 3, 55, BWFIT3P(x, y, 0, 55)},
      {"t at x[1]: the first three nodes", 5, 10, BWFIT3P(x, y, 0, 10)},
      {"below x[0]: the first three nodes", 5, -7, BWFIT3P(x, y, 0, -7)},
      {"t at x[n-2]: the last three nodes", 5, 30, BWFIT3P(x, y, 2, 30)},
      {"above x[n-1]: the last three nodes", 5, 47, BWFIT3P(x, y, 2, 47)},
      {"inner interval: the two quadratics mixed", 5, 14,
       (20 - 14) * BWFIT3P(x, y, 0, 14) / 10 + BWFIT3P(x, y, 1, 14) * (14 - 10) / 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(BW1DFIT(x, y, c.n, c.t), c.expected);
  }
  // Evenly spaced nodes on a line give the line back everywhere.
  const double line[] = {5, 7.5, 10, 12.5, 15};  // 5 + x / 4
  for (double t : {-30.0, 0.0, 3.0, 17.5, 25.0, 40.0, 60.0})
    EXPECT_NEAR(BW1DFIT(x, line, 5, t), 5 + t / 4, 1e-12) << t;
}

TEST_F(TablesTest, ForwardMapAndBordersMatchTheLiteralBuilderForEveryGrid) {
  for (int nx = 3; nx <= 7; ++nx)
    for (int ny = 3; ny <= 7; ++ny) {
      SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny));
      CalibrationInput in = calibration(nx, ny, 5, keystoneCamera, {"tiny", 2, 2, 3, 3});
      in.HW_Type = nx % 2 ? 0x31 : 0x02;  // both border limits
      load(in);
      ASSERT_TRUE(Calc_TB());
      CalcBD0();
      ReferenceTables ref = refForwardMap(in);
      refCalcBD0(ref, in);
      ASSERT_TRUE(forwardMapsEqual(ref));
      EXPECT_EQ(std::vector<int32_t>(gTables.BdrL0, gTables.BdrL0 + 320), ref.BdrL0);
      EXPECT_EQ(std::vector<int32_t>(gTables.BdrR0, gTables.BdrR0 + 320), ref.BdrR0);
    }
}

TEST_F(TablesTest, InverseMapMatchesTheLiteralSearchForEveryGeometryAndGrid) {
  // Every geometry with every grid, on a spread of rows (the literal search is slow); the
  // grids at the corners of the range on a denser spread.
  for (const Geometry& g : kGeometries)
    for (int nx = 3; nx <= 7; ++nx)
      for (int ny = 3; ny <= 7; ++ny) {
        SCOPED_TRACE(std::string(g.name) + " " + std::to_string(nx) + "x" + std::to_string(ny));
        CalibrationInput in = calibration(nx, ny, 4, keystoneCamera, g);
        load(in);
        ASSERT_TRUE(Calc_TB());
        ReferenceTables ref = refForwardMap(in);
        bool corner = (nx == 3 || nx == 7) && (ny == 3 || ny == 7);
        ASSERT_TRUE(inverseMapsEqual(ref, in, (nx * 7 + ny) % 11, corner ? 7 : 41));
      }
}

TEST_F(TablesTest, WholeInverseMapMatchesForTheLargestGeometry) {
  CalibrationInput in = calibration(7, 7, 5, keystoneCamera, kGeometries[2]);
  load(in);
  ASSERT_TRUE(Calc_TB());
  ReferenceTables ref = refForwardMap(in);
  EXPECT_TRUE(inverseMapsEqual(ref, in, 0, 1));
}

TEST_F(TablesTest, TiesGoToTheFirstPointInScanOrder) {
  struct Case {
    const char* name;
    CameraMap camera;
  };
  const Case cases[] = {
      {"flat: every point ties",
       [](double, double) {
         return std::pair{400.0, 300.0};
       }},
      {"U along X only: every row ties",
       [](double X, double) {
         return std::pair{X, 300.0};
       }},
      {"V along Y only: every column ties",
       [](double, double Y) {
         return std::pair{500.0, Y};
       }},
      {"half steps: neighbours tie between grid points",
       [](double X, double Y) {
         return std::pair{100 + X / 2, 50 + Y / 2};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationInput in = calibration(5, 4, 5, c.camera, kGeometries[0]);
    load(in);
    ASSERT_TRUE(Calc_TB());
    ReferenceTables ref = refForwardMap(in);
    ASSERT_TRUE(inverseMapsEqual(ref, in, 1, 9));
  }
  // With everything equal the first entry met, (a, b) = (0, 0), wins.
  CalibrationInput flat = calibration(3, 3, 5, [](double, double) { return std::pair{1.0, 1.0}; });
  load(flat);
  ASSERT_TRUE(Calc_TB());
  double out[2];
  const double in[2] = {250, 170};
  uv2xy(in, out);
  EXPECT_EQ(out[0], -30);
  EXPECT_EQ(out[1], -30);
}

TEST_F(TablesTest, TheNarrowerVectorVariantMatchesTooOnAProcessorWithTheWiderOne) {
  // The tests above run the processor's widest variant; this one the plain x86-64 variant,
  // with its different vector width, on a smooth map and on one full of ties.
  struct Restore {
    ~Restore() { limitVectorLevelForTest(VectorLevel::kAvx2); }
  } restore;
  limitVectorLevelForTest(VectorLevel::kBase);
  struct Case {
    const char* name;
    CameraMap camera;
    Geometry geometry;
  };
  const Case cases[] = {
      {"keystone", keystoneCamera, kGeometries[2]},
      {"half steps",
       [](double X, double Y) {
         return std::pair{100 + X / 2, 50 + Y / 2};
       },
       kGeometries[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationInput in = calibration(6, 5, 5, c.camera, c.geometry);
    load(in);
    ASSERT_TRUE(Calc_TB());
    ReferenceTables ref = refForwardMap(in);
    ASSERT_TRUE(forwardMapsEqual(ref));
    ASSERT_TRUE(inverseMapsEqual(ref, in, 2, 13));
  }
}

TEST_F(TablesTest, NothingWithinReachLeavesTheStartingPoint) {
  CalibrationInput far = calibration(3, 3, 5, [](double, double) {
    return std::pair{250000.0, 250000.0};
  });
  load(far);
  ASSERT_TRUE(Calc_TB());
  ReferenceTables ref = refForwardMap(far);
  double out[2], expected[2];
  const double in[2] = {10, 10};
  uv2xy(in, out);
  refUv2xy(ref, in, expected);
  EXPECT_EQ(out[0], 482);
  EXPECT_EQ(out[1], 354);
  EXPECT_EQ(expected[0], 482);
  EXPECT_EQ(expected[1], 354);
}

TEST_F(TablesTest, ASearchThatStartsOffTheLatticeIsRefinedAsTheLiteralOne) {
  // A steep bowl around virtual (482, 354): every coarse point is 99999 or more away, so the
  // refinement starts from (512, 384), off the step-5 lattice, and must still find the bottom.
  auto bowl = [](double X, double Y) {
    return std::pair{700 * (X - 482) * (X - 482) + 300, 700 * (Y - 354) * (Y - 354) + 200};
  };
  CalibrationInput in = calibration(5, 5, 5, bowl, kGeometries[0]);
  load(in);
  ASSERT_TRUE(Calc_TB());
  double out[2];
  const double bottom[2] = {300, 200};
  uv2xy(bottom, out);
  EXPECT_EQ(out[0], 482);
  EXPECT_EQ(out[1], 354);
  ReferenceTables ref = refForwardMap(in);
  EXPECT_TRUE(inverseMapsEqual(ref, in, 0, 13));
}

TEST_F(TablesTest, AnAffineCalibrationIsReproducedAndInvertedToTheNearestUnit) {
  // U = 0.8 X + 60, V = 0.75 Y + 40 on an evenly spaced grid.
  auto affine = [](double X, double Y) { return std::pair{0.8 * X + 60, 0.75 * Y + 40}; };
  CalibrationInput in = calibration(5, 5, 5, affine, kGeometries[0]);
  load(in);
  ASSERT_TRUE(Calc_TB());
  for (int a = 0; a < kVirtualA; a += 7)
    for (int b = 0; b < kVirtualB; b += 5) {
      auto [u, v] = affine(a - 30, b - 30);
      ASSERT_NEAR(gTables.gXYU(a, b), u, 1e-9);
      ASSERT_NEAR(gTables.gXYV(a, b), v, 1e-9);
    }
  for (int i = 0; i < in.TableM; i += 3)
    for (int j = 0; j < in.TableN; j += 3) {
      double X = (gTables.Us[i] - 60) / 0.8, Y = (gTables.Vs[j] - 40) / 0.75;
      if (X < -30 || X > 1053 || Y < -30 || Y > 797) continue;  // beyond the map
      // The nearest whole coordinate, within rounding of the fitted map at half-way points.
      ASSERT_LE(std::fabs(gTables.UVX[i][j] - X), 0.5 + 1e-6) << i << "," << j;
      ASSERT_LE(std::fabs(gTables.UVY[i][j] - Y), 0.5 + 1e-6) << i << "," << j;
    }
}

TEST_F(TablesTest, CalibrationsAndGeometriesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    int nx, ny, M, N, SU, SV;
  };
  const Case cases[] = {
      {"two columns", 2, 3, 250, 250, 3, 3}, {"eight rows", 3, 8, 250, 250, 3, 3},
      {"801 rows", 3, 3, 801, 250, 3, 3},    {"no columns", 3, 3, 250, 0, 3, 3},
      {"step 0", 3, 3, 250, 250, 0, 3},      {"negative step", 3, 3, 250, 250, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.refNx = c.nx;
    gSettings.refNy = c.ny;
    gSettings.TableM = c.M;
    gSettings.TableN = c.N;
    gSettings.STEP_U = c.SU;
    gSettings.STEP_V = c.SV;
    EXPECT_FALSE(Calc_TB());
  }
  EXPECT_EQ(gTables.UVX[0][0], 0);
}

TEST_F(TablesTest, BorderTablesFollowTheOutlineAndStopAtTheLimit) {
  // U = X + 20, V = Y / 2 + 100 on a 1024 × 768 screen: the outline runs X = -10…1034 and
  // Y = -7…775, so V covers 96.5…487.5 and buckets 48…243.
  auto wide = [](double X, double Y) { return std::pair{X + 20, Y / 2 + 100}; };
  struct Case {
    const char* name;
    int type;
    int32_t right;
  };
  const Case cases[] = {{"AX unit: limit 750", 0x21, 750}, {"DX unit: limit 1000", 0x31, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationInput in = calibration(5, 5, 5, wide, {"tiny", 2, 2, 3, 3});
    in.HW_Type = c.type;
    load(in);
    ASSERT_TRUE(Calc_TB());
    CalcBD0();
    EXPECT_EQ(gTables.BdrL0[47], c.right);  // no outline point: an empty range
    EXPECT_EQ(gTables.BdrR0[47], 0);
    EXPECT_EQ(gTables.BdrL0[100], 10);       // the left side, X = -10
    EXPECT_EQ(gTables.BdrR0[100], c.right);  // the right side, X = 1034 at U 1054, cut
    EXPECT_EQ(gTables.BdrL0[300], c.right);
  }
}

TEST_F(TablesTest, ReadingCorrectionInterpolatesInTheInverseTables) {
  gSettings.STEP_U = 4;
  gSettings.STEP_V = 2;
  gGrid.scrRx = 2.0;
  gGrid.scrRy = 0.5;
  gTables.UVX[10][20] = 100;
  gTables.UVX[11][20] = 108;   // +8 per cell along U
  gTables.UVX[10][21] = 96;    // -4 per cell along V
  gTables.UVX[11][21] = 5000;  // never read
  gTables.UVY[10][20] = 300;
  gTables.UVY[11][20] = 300;
  gTables.UVY[10][21] = 310;
  struct Case {
    const char* name;
    double U, V, x, y;
  };
  const Case cases[] = {
      {"on the grid point", 40, 40, 100 * 2.0, 300 * 0.5},
      {"on the U edge", 42, 40, 104 * 2.0, 300 * 0.5},
      {"on the V edge", 40, 41, 98 * 2.0, 305 * 0.5},
      {"inside the cell, planar", 43, 41.5, (100 + 6 - 3) * 2.0, (300 + 7.5) * 0.5},
      {"origin", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SPOT.x = c.U;
    SPOT.y = c.V;
    TransB();
    EXPECT_DOUBLE_EQ(SPOT.x, c.x);
    EXPECT_DOUBLE_EQ(SPOT.y, c.y);
  }
}

// The correction's invariant: the camera reading of a calibration target is corrected onto that
// target, for every geometry and a camera that is neither affine nor centred.
TEST_F(TablesTest, AReadingAtAReferenceTargetLandsOnTheTarget) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(g.name);
    resetLookupTablesForTest();
    CalibrationInput in = calibration(5, 4, 5, keystoneCamera, g);
    in.scrX = 1920;
    in.scrY = 1080;
    load(in);
    ASSERT_TRUE(Calc_TB());
    int checked = 0;
    for (int r = 0; r < in.refNy; ++r)
      for (int c = 0; c < in.refNx; ++c) {
        const size_t k = static_cast<size_t>(r * in.refNx + c);
        // A smaller geometry's tables do not reach the far targets: nothing is known there.
        if (in.Ul[k] >= (g.TableM - 1) * g.STEP_U || in.Vl[k] >= (g.TableN - 1) * g.STEP_V)
          continue;
        ++checked;
        ScreenPosition p = correctReading(in.Ul[k], in.Vl[k], gSettings, gTables, gGrid);
        // A table cell is a whole virtual unit: at most half of one each way, scaled to pixels,
        // and the planar step between cells.
        EXPECT_NEAR(p.x, in.Xs[c] * gGrid.scrRx, 1.5 * gGrid.scrRx) << r << "," << c;
        EXPECT_NEAR(p.y, in.Ys[r] * gGrid.scrRy, 1.5 * gGrid.scrRy) << r << "," << c;
      }
    EXPECT_GE(checked, 12);
  }
}

TEST_F(TablesTest, ReadingsAtTheTablesEdgeStayInside) {
  gSettings.STEP_U = 1;
  gSettings.STEP_V = 1;
  gGrid.scrRx = gGrid.scrRy = 1;
  gTables.UVX[798][798] = 10;
  gTables.UVX[799][798] = 12;
  gTables.UVX[798][799] = 10;
  for (double V : {799.0, 799.9375, 5000.0}) {
    SPOT.x = 799.5;
    SPOT.y = V;
    TransB();  // the cell is clamped to 798: extrapolated, never read beyond row 799
    EXPECT_DOUBLE_EQ(SPOT.x, 10 + 2 * 1.5);
  }
  gSettings.STEP_U = 0;  // no geometry yet
  SPOT.x = 100;
  SPOT.y = 100;
  TransB();
  EXPECT_EQ(SPOT.x, 0);
  EXPECT_EQ(SPOT.y, 0);
}

}  // namespace
}  // namespace penwise::test
