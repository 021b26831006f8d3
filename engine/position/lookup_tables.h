// The tables that map between the virtual screen and the camera, and the border tables.
#pragma once

#include <cstdint>

namespace penwise {

// Virtual points span X = -30…1053 and Y = -30…797: a = X + 30, b = Y + 30.
constexpr int kVirtualA = 1084;
constexpr int kVirtualB = 828;
constexpr int kTableMax = 800;
constexpr int kBorderBuckets = 320;

// The search lattices: every fifth virtual point, and every fiftieth for the coarse pass.
constexpr int kLatticeA = (kVirtualA + 4) / 5;  // a = 0, 5, … 1080
constexpr int kLatticeB = (kVirtualB + 4) / 5;  // b = 0, 5, … 825
constexpr int kCoarseA = 22;                    // a = 0, 50, … 1050
constexpr int kCoarseB = 17;                    // b = 0, 50, … 800
constexpr int kCoarseRow = 24;                  // a coarse row padded to whole vectors

// Padding lets the search read whole vectors past a row's end; the padding never wins.
constexpr int kRowPad = 8;
constexpr double kNeverNear = 1e300;

// The search skips a block of a row when no point in it can come nearer than the best so far;
// blocks of 16 candidates keep the bounds tight and few.
constexpr int kBlock = 16;
constexpr int kLatticeBlocks = (kLatticeA + kRowPad + kBlock - 1) / kBlock;
constexpr int kRowBlocks = (kVirtualA + kRowPad + kBlock - 1) / kBlock;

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
  SearchBounds coarseBounds[kCoarseB] = {};
  SearchBounds latBounds[kLatticeB][kLatticeBlocks] = {};
  SearchBounds rowBounds[kVirtualB][kRowBlocks] = {};
  // Over whole rows: most rows of a pass lie too far away in V to hold a better point.
  SearchBounds latRowBounds[kLatticeB] = {};
  SearchBounds fullRowBounds[kVirtualB] = {};
  // The largest V in this row and all rows before it, and the smallest in it and all after:
  // runs of rows that cannot hold a nearer point are passed over with one test each.
  double latRowsUpToMaxV[kLatticeB] = {};
  double latRowsFromMinV[kLatticeB] = {};
  double rowsUpToMaxV[kVirtualB] = {};
  double rowsFromMinV[kVirtualB] = {};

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
