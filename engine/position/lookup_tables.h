// The tables that map between the virtual screen and the camera, and the border tables.
#pragma once

#include <cstdint>

#include "engine/config/light_border.h"

namespace penwise {

// Virtual points span X = -30…1053 and Y = -30…797: a = X + 30, b = Y + 30.
constexpr int kVirtualA = 1084;
constexpr int kVirtualB = 828;
constexpr int kTableMax = 800;

// The search lattices: every fifth virtual point, and every fiftieth for the coarse pass.
constexpr int kLatticeA = (kVirtualA + 4) / 5;  // a = 0, 5, … 1080
constexpr int kLatticeB = (kVirtualB + 4) / 5;  // b = 0, 5, … 825
constexpr int kCoarseA = 22;                    // a = 0, 50, … 1050
constexpr int kCoarseB = 17;                    // b = 0, 50, … 800
constexpr int kCoarseRow = 24;                  // a coarse row padded to whole vectors

// Padding lets the search read whole vectors past a row's end; the padding never wins.
constexpr int kRowPad = 16;
constexpr double kNeverNear = 1e300;
constexpr int kCoarseRowsPadded = 24;  // coarse rows' bounds, padded to whole vectors

// The range of V over runs of entries of every row, for a pass to test a row against the
// window of candidates it starts the row with: on a full row, run j covers the entries
// [8 j, 8 j + 24), which hold any window of 10 that starts in [8 j, 8 j + 8); on a lattice row,
// run j covers [4 j, 4 j + 24), for windows of 20. Stored run by run, so that a pass reads
// neighbouring rows' bounds from neighbouring doubles; each run's rows are padded to whole
// cache lines (8 doubles), so that threads that fill neighbouring blocks of rows never write
// to the same line.
constexpr int kRunStepA = 8;
constexpr int kRunStepLattice = 4;
constexpr int kRunLength = 24;
constexpr int kRunsA = (kVirtualA + kRunStepA - 1) / kRunStepA;
constexpr int kRunsLattice = (kLatticeA + kRunStepLattice - 1) / kRunStepLattice;
constexpr int kRowsPerLine = 8;
constexpr int kRunRows = (kVirtualB + kRowsPerLine - 1) / kRowsPerLine * kRowsPerLine;
constexpr int kRunLatticeRows = (kLatticeB + kRowsPerLine - 1) / kRowsPerLine * kRowsPerLine;

// The smallest and largest U and V of some entries (NaN entries left out: they never win).
struct SearchBounds {
  double minU, maxU, minV, maxV;
};

struct LookupTables {
  double UUl[8][8] = {};  // [c][r]
  double VVl[8][8] = {};
  double gXU[8][kVirtualA] = {};  // [r][a]
  double gXV[8][kVirtualA] = {};
  double gYU[8][kVirtualB] = {};  // [c][b]
  double gYV[8][kVirtualB] = {};
  // The forward map, U and V of virtual point (a, b). Stored by rows of constant b so that the
  // search, which runs along a within a row, reads contiguous memory; gXYU(a, b) reads it.
  double fwdU[kVirtualB][kVirtualA + kRowPad] = {};
  double fwdV[kVirtualB][kVirtualA + kRowPad] = {};
  double Us[kTableMax] = {};
  double Vs[kTableMax] = {};
  double UVX[kTableMax][kTableMax] = {};  // [i][j]
  double UVY[kTableMax][kTableMax] = {};
  int32_t BdrL0[kBorderBuckets] = {};
  int32_t BdrR0[kBorderBuckets] = {};

  // Copies of the forward map at the search's lattice points, compact so that each pass scans
  // contiguous memory.
  double latU[kLatticeB][kLatticeA + kRowPad] = {};  // (5 a', 5 b')
  double latV[kLatticeB][kLatticeA + kRowPad] = {};
  double coarseU[kCoarseB][kCoarseRow] = {};  // (50 a', 50 b')
  double coarseV[kCoarseB][kCoarseRow] = {};
  // The bounds of each coarse row, one array per bound so that all rows are tested at once.
  double coarseMinU[kCoarseRowsPadded] = {}, coarseMaxU[kCoarseRowsPadded] = {};
  double coarseMinV[kCoarseRowsPadded] = {}, coarseMaxV[kCoarseRowsPadded] = {};
  // [run][row]; an entry whose V is NaN is left out (it never wins), a run without entries
  // gets the empty range +inf…-inf. Rows past the last are never read.
  alignas(64) double runMinV[kRunsA][kRunRows] = {};
  alignas(64) double runMaxV[kRunsA][kRunRows] = {};
  alignas(64) double latRunMinV[kRunsLattice][kRunLatticeRows] = {};
  alignas(64) double latRunMaxV[kRunsLattice][kRunLatticeRows] = {};

  double gXYU(int a, int b) const { return fwdU[b][a]; }
  double gXYV(int a, int b) const { return fwdV[b][a]; }
};

// The one set of tables, about 25 MB, for the whole run.
extern LookupTables& gTables;

// Builds every table but the border tables from the calibration in the settings and the
// reference grid. Refuses (false, with a log line) a calibration or geometry that the tables
// cannot hold.
bool Calc_TB();
// The border tables from the forward map; after Calc_TB.
void CalcBD0();

// Tests and tools: the tables as at program start.
void resetLookupTablesForTest();

}  // namespace penwise
