// A unit that holds a calibration of its own camera, as an earlier calibration left it.
#pragma once

#include <cstdint>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/position/calibration_image.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::tools {

// Samples a camera preset at the targets of an nx × ny grid on a screen of the given size and
// stores the block in the unit; leaves the settings and grid as it found them empty. With a
// shift, each target is sampled (shiftX, shiftY) pixels off, as a calibration made before the
// picture moved by (-shiftX, -shiftY) leaves it: the pointer then lands that far from the pen.
// False when the preset refuses the screen or the unit could not store the block.
inline bool storeCalibrationForScreen(vu::VirtualUnit& unit, int screenW, int screenH, int nx,
                                      int ny, int side, const char* preset, double shiftX = 0,
                                      double shiftY = 0) {
  auto camera = vu::CameraModel::preset(preset, screenW, screenH);
  if (!camera) return false;
  gSettings.refNx = nx;
  gSettings.refNy = ny;
  gSettings.sideSpace = side;
  gGrid.scrX = screenW;
  gGrid.scrY = screenH;
  CalcRefXY();
  double U[49], V[49];
  for (int r = 0; r < ny; ++r)
    for (int c = 0; c < nx; ++c) {
      auto reading =
          camera->toCamera(gGrid.Xs[c] * gGrid.scrRx + shiftX, gGrid.Ys[r] * gGrid.scrRy + shiftY);
      U[r * nx + c] = reading.u;
      V[r * nx + c] = reading.v;
    }
  uint8_t image[kCalBlockSize];
  CalcEU(nx, ny, side, U, V, image);
  image[255] = calBlockChecksum(image);
  gSettings = EngineSettings{};
  gGrid = ReferenceGrid{};
  return unit.storage().write(vu::StoredBlock::Calibration, {image, kCalBlockSize});
}

// The same on a 1920 × 1080 screen.
inline bool storeCameraCalibration(vu::VirtualUnit& unit, int nx, int ny, int side = 5,
                                   const char* preset = "mild") {
  return storeCalibrationForScreen(unit, 1920, 1080, nx, ny, side, preset);
}

// The unit the tools run against: streaming 100 frames a second, holding the 5 × 5 calibration
// of the "mild" camera for a screen of the given size, with a pen in front of that camera.
inline bool prepareToolUnit(vu::VirtualUnit& unit, vu::PenPlayer& pen, int screenW, int screenH) {
  unit.setType(0x31, 0x02);
  unit.setFrameRate(100);
  pen.attachTo(unit);
  return storeCalibrationForScreen(unit, screenW, screenH, 5, 5, 5, "mild") &&
         pen.setCamera("mild", screenW, screenH);
}

// The engine's tables for a camera preset's 5 × 5 calibration on a screen of the given size, as
// a start-up of a DX unit builds them (geometry 338 × 350, steps 3 and 2): for tests and
// benchmarks that feed frames to the engine without a start-up. Leaves the settings and grid of
// that calibration. False when the preset refuses the screen or the tables cannot be built.
inline bool loadCameraTables(const char* preset, int screenW, int screenH) {
  auto camera = vu::CameraModel::preset(preset, screenW, screenH);
  if (!camera) return false;
  gSettings = EngineSettings{};
  gSettings.TableM = 338;
  gSettings.TableN = 350;
  gSettings.STEP_U = 3;
  gSettings.STEP_V = 2;
  gSettings.refNx = gSettings.refNy = 5;
  gSettings.sideSpace = 5;
  gGrid = ReferenceGrid{};
  gGrid.scrX = screenW;
  gGrid.scrY = screenH;
  CalcRefXY();
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      auto cam = camera->toCamera(gGrid.Xs[c] * gGrid.scrRx, gGrid.Ys[r] * gGrid.scrRy);
      gSettings.Ul[r * 5 + c] = cam.u;
      gSettings.Vl[r * 5 + c] = cam.v;
    }
  return Calc_TB();
}

}  // namespace penwise::tools
