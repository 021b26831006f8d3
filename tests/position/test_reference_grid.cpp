// The reference grid in virtual units, the screen scales and window, and the display's grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/config/settings.h"
#include "engine/position/reference_grid.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

// Fills global settings and grids, runs a calculation and reads the results back from the same
// globals. CalcRefXY and CalcRefXY_forCal take the target counts and margin divisor from gSettings
// and the screen size from gGrid, then put targets on a 1024 by 768 plane, the scales and the
// window into gGrid. CalcPixelGrid takes counts and size from gPixelGrid but the divisor from
// gSettings, and targetPosition then answers in pixels with rows counted from the bottom. The last
// test holds the two grids against each other. SetUp must run first, or values from an earlier
// test would leak in.
class ReferenceGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSettings = EngineSettings{};
    gGrid = ReferenceGrid{};
    gPixelGrid = PixelGrid{};
  }

  // Leaves the window margins spareX and spareY and the whole pixel grid alone; a test that needs
  // them sets them itself.
  static void useGrid(int columns, int rows, int sideSpace, int width, int height) {
    gSettings.refNx = columns;
    gSettings.refNy = rows;
    gSettings.sideSpace = sideSpace;
    gGrid.scrX = width;
    gGrid.scrY = height;
  }
};

void expectEntries(const double* actual, const std::vector<double>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(actual[i], expected[i], 1e-9);
  }
}

TEST_F(ReferenceGridTest, VirtualGridOfKnownGrids) {
  struct Case {
    const char* name;
    int columns, rows, sideSpace;
    std::vector<double> xs, ys;
  };
  // The first target lies size / count / divisor from the edge and the rest share the remaining
  // span evenly. For 5 columns and divisor 5 that is 1024 / 5 / 5 = 40.96, then steps of (1024 - 2
  // * 40.96) / 4 = 235.52, so the second is at 276.48.
  const Case cases[] = {
      {"5 by 5, margin divisor 5",
       5,
       5,
       5,
       {40.96, 276.48, 512, 747.52, 983.04},
       {30.72, 207.36, 384, 560.64, 737.28}},
      // The outer targets one sixth in from each edge, the middle one at the centre.
      {"3 by 3, margin divisor 2", 3, 3, 2, {1024 / 6.0, 512, 1024 * 5 / 6.0}, {128, 384, 640}},
      // 1024 / 4 / 4 = 64 from the edges, 896 / 3 apart; 768 / 3 / 4 = 64, 640 / 2 apart.
      {"4 by 3, margin divisor 4",
       4,
       3,
       4,
       {64, 64 + 896 / 3.0, 64 + 1792 / 3.0, 960},
       {64, 384, 704}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest runs SetUp once per test, not per case. Without this call the 3 by 3 case would
    // find 747.52 from the 5 by 5 case still in Xs[3], and the check for an unwritten zero would
    // fail.
    SetUp();
    useGrid(c.columns, c.rows, c.sideSpace, 1024, 768);
    platform::DiagCapture log;
    CalcRefXY();
    expectEntries(gGrid.Xs, c.xs);
    expectEntries(gGrid.Ys, c.ys);
    // Entries beyond the grid are not written.
    EXPECT_EQ(gGrid.Xs[c.columns], 0.0);
    EXPECT_EQ(gGrid.Ys[c.rows], 0.0);
  }
}

TEST_F(ReferenceGridTest, EveryUsableGridIsSymmetricAndEvenlySpaced) {
  for (int space = 1; space <= 15; ++space) {
    for (int n = 3; n <= 7; ++n) {
      SCOPED_TRACE("count " + std::to_string(n) + ", margin divisor " + std::to_string(space));
      SetUp();
      useGrid(n, n, space, 1920, 1080);
      platform::DiagCapture log;
      CalcRefXY_forCal();
      EXPECT_NEAR(gGrid.Xs[0], 1024.0 / (n * space), 1e-9);
      EXPECT_NEAR(gGrid.Ys[0], 768.0 / (n * space), 1e-9);
      // The far margin mirrors the near one even at divisor 1, where the targets draw in towards
      // the middle: 3 columns give 341.33, 512 and 682.67.
      EXPECT_NEAR(gGrid.Xs[n - 1], 1024 - gGrid.Xs[0], 1e-9);
      EXPECT_NEAR(gGrid.Ys[n - 1], 768 - gGrid.Ys[0], 1e-9);
      for (int i = 1; i < n; ++i) {
        EXPECT_NEAR(gGrid.Xs[i] - gGrid.Xs[i - 1], gGrid.Xs[1] - gGrid.Xs[0], 1e-9);
        EXPECT_NEAR(gGrid.Ys[i] - gGrid.Ys[i - 1], gGrid.Ys[1] - gGrid.Ys[0], 1e-9);
      }
    }
  }
}

TEST_F(ReferenceGridTest, ScalesAndAcceptedWindow) {
  useGrid(5, 5, 5, 1280, 800);
  gSettings.spareX = 10;
  gSettings.spareY = 4;
  platform::DiagCapture log;
  CalcRefXY();
  EXPECT_EQ(gGrid.scrRx, 1.25);
  EXPECT_DOUBLE_EQ(gGrid.scrRy, 1.0 + 1.0 / 24);
  // The window is the screen widened by spareX at left and right and by spareY at top and bottom,
  // in pixels: from 0 - 10 to 1280 + 10.
  EXPECT_EQ(gGrid.scrL, -10.0);
  EXPECT_EQ(gGrid.scrR, 1290.0);
  EXPECT_EQ(gGrid.scrT, -4.0);
  EXPECT_EQ(gGrid.scrB, 804.0);
}

TEST_F(ReferenceGridTest, WindowEdgesAreAddedInSinglePrecision) {
  useGrid(5, 5, 5, 1280, 800);
  gSettings.spareX = 0.1f;
  gSettings.spareY = 0.3f;
  platform::DiagCapture log;
  CalcRefXY();
  // A double sum would keep 0.1f's own error: 1280.10000000149…, not the float nearest 1280.1.
  EXPECT_EQ(gGrid.scrR, static_cast<double>(1280.1f));
  // Shows that the check above can tell the two sums apart; were they equal, it would pass for a
  // double sum too.
  EXPECT_NE(gGrid.scrR, 1280 + static_cast<double>(0.1f));
  EXPECT_EQ(gGrid.scrB, static_cast<double>(800.3f));
  EXPECT_EQ(gGrid.scrL, static_cast<double>(-0.1f));
}

TEST_F(ReferenceGridTest, LogLinesOfTheTwoEntryPoints) {
  useGrid(4, 3, 6, 1366, 768);
  {
    platform::DiagCapture log;
    CalcRefXY();
    EXPECT_EQ(log.text(), "CalcRefXY: Ny=3, Nx=4\nscrX=1366 scrY=768, sideSpace=6\n");
  }
  ReferenceGrid first = gGrid;
  // Starts again from an empty grid with only the screen size, so the comparison below sees what
  // the second call computed and not what the first one left.
  gGrid = ReferenceGrid{1366, 768};
  {
    platform::DiagCapture log;
    CalcRefXY_forCal();
    EXPECT_EQ(log.text(), "CalcRefXY -- : Ny=3, Nx=4  \nscrX=1366 scrY=768, sideSpace=6\n");
  }
  // Apart from the log the two compute the same.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gGrid.Xs[i], first.Xs[i]);
    EXPECT_EQ(gGrid.Ys[i], first.Ys[i]);
  }
  EXPECT_EQ(gGrid.scrRx, first.scrRx);
  EXPECT_EQ(gGrid.scrRy, first.scrRy);
}

TEST_F(ReferenceGridTest, RejectedCountsLeaveTheGridButSetScalesAndWindow) {
  struct Case {
    const char* name;
    int columns, rows, sideSpace;
  };
  const Case cases[] = {
      {"no columns", 0, 3, 5},       {"8 columns", 8, 3, 5},
      {"8 rows", 5, 8, 5},           {"blank unit's block", 6503, 255, 255},
      {"2 by 2", 2, 2, 5},           {"negative counts", -4, -3, 5},
      {"margin divisor 0", 5, 5, 0}, {"negative margin divisor", 5, 5, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Marks each entry with a recognisable value, so a write to either axis shows. One bad number
    // holds back both axes: with 0 columns and 3 valid rows, Ys stays as it was too.
    for (int i = 0; i < 8; ++i) {
      gGrid.Xs[i] = 1000 + i;
      gGrid.Ys[i] = 2000 + i;
    }
    useGrid(c.columns, c.rows, c.sideSpace, 1280, 800);
    gSettings.spareX = 10;
    gSettings.spareY = 20;
    for (auto compute : {CalcRefXY, CalcRefXY_forCal}) {
      platform::DiagCapture log;
      compute();
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(gGrid.Xs[i], 1000 + i);
        EXPECT_EQ(gGrid.Ys[i], 2000 + i);
      }
      EXPECT_EQ(gGrid.scrRx, 1.25);
      EXPECT_DOUBLE_EQ(gGrid.scrRy, 800 / 768.0);
      EXPECT_EQ(gGrid.scrL, -10.0);
      EXPECT_EQ(gGrid.scrR, 1290.0);
      EXPECT_EQ(gGrid.scrT, -20.0);
      EXPECT_EQ(gGrid.scrB, 820.0);
    }
  }
}

TEST_F(ReferenceGridTest, PixelGridOf5By5On1280By800) {
  gPixelGrid.scrW = 1280;
  gPixelGrid.scrH = 800;
  gPixelGrid.CalCol = 5;
  gPixelGrid.CalRow = 5;
  gSettings.sideSpace = 5;
  CalcPixelGrid();
  // The margin is 1280 / 5 / 5 = 51.2 pixels, which leaves (1280 - 102.4) / 4 = 294.4 between
  // columns.
  EXPECT_FLOAT_EQ(gPixelGrid.xStep, 294.4f);
  EXPECT_FLOAT_EQ(gPixelGrid.yStep, 184.0f);
  const float xs[] = {51.2f, 345.6f, 640.0f, 934.4f, 1228.8f};
  const float ys[] = {32.0f, 216.0f, 400.0f, 584.0f, 768.0f};  // the last is the top row
  for (int c = 0; c < 5; ++c) {
    for (int r = 0; r < 5; ++r) {
      SCOPED_TRACE("column " + std::to_string(c) + ", row from the bottom " + std::to_string(r));
      TargetPosition at = targetPosition(c, r);
      EXPECT_FLOAT_EQ(at.x, xs[c]);
      EXPECT_FLOAT_EQ(at.y, ys[r]);
    }
  }
}

TEST_F(ReferenceGridTest, PixelGridOf3By3PutsOuterTargetsASixthIn) {
  gPixelGrid.scrW = 1440;
  gPixelGrid.scrH = 900;
  gPixelGrid.CalCol = 3;
  gPixelGrid.CalRow = 3;
  gSettings.sideSpace = 2;
  CalcPixelGrid();
  EXPECT_FLOAT_EQ(targetPosition(0, 0).x, 240.0f);
  EXPECT_FLOAT_EQ(targetPosition(0, 0).y, 150.0f);
  EXPECT_FLOAT_EQ(targetPosition(1, 1).x, 720.0f);
  EXPECT_FLOAT_EQ(targetPosition(1, 1).y, 450.0f);
  EXPECT_FLOAT_EQ(targetPosition(2, 2).x, 1200.0f);
  EXPECT_FLOAT_EQ(targetPosition(2, 2).y, 750.0f);
}

// What lets the sampler pair the j-th row from the top with Ys[j]: each target drawn in the
// window lies where the virtual grid puts it, scaled to the screen and turned upside down.
TEST_F(ReferenceGridTest, PixelGridAgreesWithTheVirtualGrid) {
  const int screens[][2] = {{1280, 800}, {1920, 1080}, {1024, 768}};
  for (const auto& screen : screens) {
    for (int space = 2; space <= 15; space += 13) {
      for (int rows = 3; rows <= 7; ++rows) {
        for (int columns = 3; columns <= 7; ++columns) {
          SCOPED_TRACE(std::to_string(columns) + " by " + std::to_string(rows) + " on " +
                       std::to_string(screen[0]) + ", margin divisor " + std::to_string(space));
          useGrid(columns, rows, space, screen[0], screen[1]);
          gPixelGrid.scrW = static_cast<float>(screen[0]);
          gPixelGrid.scrH = static_cast<float>(screen[1]);
          gPixelGrid.CalCol = columns;
          gPixelGrid.CalRow = rows;
          platform::DiagCapture log;
          CalcRefXY_forCal();
          CalcPixelGrid();
          const double w = screen[0], h = screen[1];
          for (int r = 0; r < rows; ++r) {
            // Row 0 from the bottom pairs with the last entry of Ys. For 5 rows, divisor 2 and 800
            // pixels, Ys[4] = 691.2 gives 800 - 720 = 80, which is the bottom margin 800 / 5 / 2.
            int fromTop = rows - 1 - r;
            for (int c = 0; c < columns; ++c) {
              TargetPosition at = targetPosition(c, r);
              // scrW and scrH are floats, and neighbouring floats near 1900 lie about 0.0001
              // apart, so the tolerance is far wider than the 1e-9 used for the virtual grid.
              EXPECT_NEAR(at.x, gGrid.Xs[c] * w / 1024, 1e-3);
              EXPECT_NEAR(at.y, h - gGrid.Ys[fromTop] * h / 768, 1e-3);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace penwise::test
