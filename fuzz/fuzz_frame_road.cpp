// Fuzzes a data frame's road from its bytes to a screen point: any ten bytes unscrambled under
// any masks, and the readings (and any reading at all) corrected through tables built from a
// calibration. Decoding stays inside the frame and the correction inside the tables (the
// sanitizer checks every access), and what comes out is a number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "affine_tables.h"
#include "engine/config/settings.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reading_correction.h"
#include "engine/position/reference_grid.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/log.h"

using namespace penwise;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The affine calibration's tables, built once.
bool buildTables() {
  platform::DiagCapture quiet;
  return fuzzing::buildAffineTables();
}

double doubleAt(const uint8_t* data) {
  double value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool built = buildTables();
  check(built);
  if (size < 14) return 0;
  const uint16_t maskU = static_cast<uint16_t>(data[10] << 8 | data[11]);
  const uint16_t maskV = static_cast<uint16_t>(data[12] << 8 | data[13]);
  FrameReadings r = decodeFrameWords(std::span<const uint8_t, 10>(data, 10), maskU, maskV);
  check(r.u1 >= 0 && r.u1 < 2048 && r.v1 >= 0 && r.v1 < 4096);
  check(r.u2 >= 0 && r.v2 >= 0);
  for (auto [u, v] : {std::pair{r.u1, r.v1}, std::pair{r.u2, r.v2}}) {
    ScreenPosition p = correctReading(u, v, gSettings, gTables, gGrid);
    check(std::isfinite(p.x) && std::isfinite(p.y));
  }
  // Any reading at all, NaN and infinities included: the cell is clamped into the tables.
  if (size >= 30) {
    ScreenPosition p =
        correctReading(doubleAt(data + 14), doubleAt(data + 22), gSettings, gTables, gGrid);
    (void)p;
  }
  return 0;
}
