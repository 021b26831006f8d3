// How far the engine's tables in force put the pointer from where a camera preset sees the pen:
// penwise-calib's figures, and the tests that hold other measures to them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "engine/config/settings.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reading_correction.h"
#include "engine/position/reference_grid.h"
#include "platform/virtual_unit/camera_model.h"

namespace penwise::tools {

struct PointingError {
  double mean = 0, p95 = 0, max = 0;
  size_t points = 0, unseen = 0;
};

// The distance from screen point (x, y) to where the tables put the camera's reading of a pen
// there, the reading in the unit's steps; none when the camera does not see the point. Reads
// the engine's tables: not while a tracking thread may build them.
inline std::optional<double> pointingErrorAt(const vu::CameraModel& camera, double x, double y) {
  auto reading = vu::quantize(camera.toCamera(x, y));
  if (!vu::inCameraRange(reading.u, reading.v)) return std::nullopt;
  ScreenPosition p = correctReading(reading.u, reading.v, gSettings, gTables, gGrid);
  return std::hypot(p.x - x, p.y - y);
}

// Every pixel's centre of a w × h screen (every few pixels on very large screens).
inline PointingError pointingError(const vu::CameraModel& camera, int w, int h) {
  const double pixels = static_cast<double>(w) * h;
  const int step = pixels > 8e6 ? static_cast<int>(std::ceil(std::sqrt(pixels / 8e6))) : 1;
  std::vector<double> errors;
  errors.reserve(static_cast<size_t>((w + step - 1) / step) * ((h + step - 1) / step));
  PointingError e;
  for (int y = 0; y < h; y += step)
    for (int x = 0; x < w; x += step) {
      std::optional<double> d = pointingErrorAt(camera, x + 0.5, y + 0.5);
      if (!d) {
        ++e.unseen;
        continue;
      }
      errors.push_back(*d);
    }
  if (errors.empty()) return e;
  double sum = 0;
  for (double d : errors) sum += d;
  e.points = errors.size();
  e.mean = sum / static_cast<double>(errors.size());
  std::sort(errors.begin(), errors.end());
  e.p95 = errors[static_cast<size_t>(0.95 * static_cast<double>(errors.size() - 1))];
  e.max = errors.back();
  return e;
}

}  // namespace penwise::tools
