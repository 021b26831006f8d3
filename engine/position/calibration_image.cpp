// Packing a calibration into the block image that the unit stores.
#include "engine/position/calibration_image.h"

#include <cstring>

namespace penwise {
namespace {

constexpr int kImageSize = 256;
constexpr uint8_t kFiller = 0x6F;  // 'o'
// Ul and Vl hold 49 readings, and 3 + 4 × 49 bytes is what the image has room for.
constexpr int kMostTargets = 49;

// The coordinate in 1/65 camera units, truncated and saturated to the 32-bit range; only its
// low 16 bits are stored.
uint32_t encodedWord(double value) {
  double scaled = value * 65.0;
  if (!(scaled > 0)) return 0;  // negative, or not a number
  if (scaled >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(scaled);
}

void putWord(uint8_t* at, uint32_t word) {
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
}

}  // namespace

int CalcEU(int nx, int ny, int space, const double* U, const double* V, uint8_t image[kImageSize]) {
  std::memset(image, kFiller, kImageSize);
  // Bounds checked before multiplying, so that no product of two ints can overflow.
  if (nx < 1 || ny < 1 || nx > kMostTargets || ny > kMostTargets || nx * ny > kMostTargets)
    return 0;
  const int n = nx * ny;
  image[0] = static_cast<uint8_t>(ny);
  image[1] = static_cast<uint8_t>(space);
  image[2] = static_cast<uint8_t>((nx * 10) / ny);
  for (int k = 0; k < n; ++k) {
    putWord(image + 3 + 2 * k, encodedWord(U[k]));
    putWord(image + 3 + 2 * n + 2 * k, encodedWord(V[k]));
  }
  return 1;
}

}  // namespace penwise
