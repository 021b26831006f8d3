// The calibration grid in virtual units and in pixels, the screen scales and the accepted window.
#pragma once

#include <cstdint>

namespace penwise {

struct ReferenceGrid {
  // Inputs taken by the start-up sequence: the main screen in whole pixels.
  int32_t scrX = 0;
  int32_t scrY = 0;
  // The virtual 1024 × 768 grid; only the first refNx / refNy entries are used.
  double Xs[8] = {};
  double Ys[8] = {};
  double scrRx = 0;  // pixels per virtual unit
  double scrRy = 0;
  double scrL = 0, scrR = 0, scrT = 0, scrB = 0;  // accepted pixel window
};

extern ReferenceGrid gGrid;

// The calibration display's grid, in single precision, window coordinates (origin bottom left).
struct PixelGrid {
  float scrW = 1024.0f;
  float scrH = 768.0f;
  int32_t CalCol = 4;
  int32_t CalRow = 3;
  float xStep = 0;
  float yStep = 0;
};

extern PixelGrid gPixelGrid;

void CalcRefXY();
void CalcRefXY_forCal();

// xStep and yStep of gPixelGrid, from its screen size, columns and rows and the settings'
// sideSpace.
void CalcPixelGrid();

// Where the display draws a target, in window coordinates: row 0 is the bottom row.
struct TargetPosition {
  float x;
  float y;
};
TargetPosition targetPosition(int column, int rowFromBottom);

}  // namespace penwise
