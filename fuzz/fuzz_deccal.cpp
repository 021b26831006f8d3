// Fuzzes the calibration block's decoder with any bytes and its encoder with any grid size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/position/calibration_image.h"
#include "platform/log.h"

using namespace penwise;

namespace {

constexpr double kUntouched = -1.0;  // no word decodes to a negative value

void check(bool condition) {
  if (!condition) std::abort();
}

int32_t intAt(const uint8_t* data) {
  int32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::DiagCapture quiet;  // the decoder's lines would drown the fuzzer's
  quiet.clear();

  uint8_t block[kCalBlockSize];
  std::memset(block, 0x6F, sizeof block);
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);

  gSettings = EngineSettings{};
  for (double& u : gSettings.Ul) u = kUntouched;
  for (double& v : gSettings.Vl) v = kUntouched;
  int result = DecCAL(block, 'F');
  const int nx = gSettings.refNx, ny = gSettings.refNy;
  check(ny == block[0] && gSettings.sideSpace == block[1]);
  check(result == 0 || result == 1);
  int decoded = 0;
  if (result == 1) {
    check(nx >= 3 && nx <= 7 && ny >= 3 && ny <= 7 && gSettings.sideSpace > 0);
    decoded = nx * ny;
  }
  for (int k = 0; k < 49; ++k) {
    bool touched = k < decoded;
    check((gSettings.Ul[k] != kUntouched) == touched);
    check((gSettings.Vl[k] != kUntouched) == touched);
    if (touched) check(gSettings.Ul[k] >= 0 && gSettings.Ul[k] <= 65535 / 65.0);
  }

  // A usable block encodes back into one that decodes to the same grid.
  if (result == 1) {
    double u[49], v[49];
    std::memcpy(u, gSettings.Ul, sizeof u);
    std::memcpy(v, gSettings.Vl, sizeof v);
    uint8_t image[kCalBlockSize];
    check(CalcEU(nx, ny, gSettings.sideSpace, u, v, image) == 1);
    check(DecCAL(image, 'F') == 1 && gSettings.refNx == nx && gSettings.refNy == ny);
  }

  // Any grid size: the image is written within its 256 bytes (ASan watches) and holds a grid
  // only when the grid fits.
  if (size >= kCalBlockSize + 8) {
    int32_t anyColumns = intAt(data + kCalBlockSize), anyRows = intAt(data + kCalBlockSize + 4);
    static double readings[49];
    uint8_t* image = new uint8_t[kCalBlockSize];
    int fits = CalcEU(anyColumns, anyRows, 5, readings, readings, image);
    check(fits ==
          (anyColumns >= 1 && anyRows >= 1 && static_cast<int64_t>(anyColumns) * anyRows <= 49));
    delete[] image;
  }
  return 0;
}
