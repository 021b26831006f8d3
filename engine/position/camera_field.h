// The camera's field in readings, and what a calibration's target readings say about how the
// unit sees the screen: how much of the field the screen takes and whether it is placed well.
#pragma once

#include <cstdint>

namespace penwise {

// The readings a frame can carry: 0 <= u < kFieldU, 0 <= v < kFieldV.
inline constexpr double kFieldU = 1000;
inline constexpr double kFieldV = 800;

// A calibration grid has 3 to 7 targets a side.
inline constexpr int32_t kMinGridSide = 3;
inline constexpr int32_t kMaxGridSide = 7;
inline constexpr int kMaxGridTargets = kMaxGridSide * kMaxGridSide;

// An outline target nearer to the field's edge than this share of the field's side leaves the
// screen's own edge, which lies beyond the targets by the calibration's margin, and the border
// the pen is followed into, at or past the edge of what the camera sees: the unit is too near or
// aimed off the screen's centre.
inline constexpr double kEdgeWarningPercent = 3.0;

// Neighbouring targets closer than this many readings: the spot's reading wanders by about a
// reading from frame to frame, and between neighbours of the finest (7 × 7) grid lies about a
// sixth of the screen, some 300 pixels of a 1920-pixel board, so at 30 readings every reading of
// wander moves the pointer by ten pixels, about the height of a menu entry. Closer, the unit is
// too far, or askew so that one side of the screen is squeezed.
inline constexpr double kMinTargetSpacing = 30.0;

// Whether nx × ny target readings (row by row, top row first) can be a calibration run's: a
// grid of 3 to 7 a side, each reading inside the field, and neighbouring targets making cells
// that all turn the same way (no two targets at one place, no folded grid).
bool plausibleGrid(int32_t nx, int32_t ny, const double* u, const double* v);

// How the screen lies in the camera's field, by its calibration.
struct FieldPlacement {
  bool calibrated = false;       // the grid is plausible; nothing else is filled otherwise
  double coveragePercent = 0;    // the outline's area over the field's
  double edgeMarginPercent = 0;  // nearest approach of a target to the field's edge, per side
  double smallestSpacing = 0;    // readings between the nearest neighbouring targets
  bool nearEdge = false;         // edgeMarginPercent < kEdgeWarningPercent
  bool crowded = false;          // smallestSpacing < kMinTargetSpacing
};

FieldPlacement assessPlacement(int32_t nx, int32_t ny, const double* u, const double* v);

// The grid's outer ring, clockwise on the screen from the top-left target: the screen's outline
// as the camera sees it. Writes at most 2 (nx + ny) - 4 target indices; returns how many.
int outlineRing(int32_t nx, int32_t ny, int* indices);

}  // namespace penwise
