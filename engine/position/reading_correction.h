// A camera reading into a screen position, by interpolation in the inverse tables.
#pragma once

namespace penwise {

struct EngineSettings;
struct LookupTables;
struct ReferenceGrid;

struct ScreenPosition {
  double x = 0;
  double y = 0;
};

// The screen pixel of camera reading (u, v), from the table geometry of `settings`, the inverse
// tables and the grid's screen scale; (0, 0) while there is no geometry. Reads only inside the
// tables, whatever the reading.
ScreenPosition correctReading(double u, double v, const EngineSettings& settings,
                              const LookupTables& tables, const ReferenceGrid& grid);

// SPOT.x, SPOT.y hold camera U, V on entry and screen pixels on return.
void TransB();

}  // namespace penwise
