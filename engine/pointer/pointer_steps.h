// What the three pointer machines share: the state of a contact as the single pointer sees it,
// the smoothing of its first frames, the start history and the double-tap assist.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/position/spot.h"

namespace penwise {

// The run-long state of the single-pointer machine; the hold machine keeps its own copy.
struct SinglePointerState {
  int32_t lastRawOn = 0;
  double lastX = 0, lastY = 0;
  int32_t lastOn = 0;
  int32_t inMove = 0;
  double baseX = 0, baseY = 0;
  double thisStartX = 0, thisStartY = 0;
  int32_t thisStartT = 0;
  double lastStartX = 0, lastStartY = 0;
  int32_t lastStartT = 0;
};

namespace pointer_steps {

inline constexpr double kMoveDistance = 3.0;  // city-block pixels before the pointer follows
inline constexpr uint32_t kAssistFrames = 24;
inline constexpr double kPauseMs = 5;

inline double cityBlock(double x0, double y0, double x1, double y1) {
  return std::fabs(x1 - x0) + std::fabs(y1 - y0);
}

// Frames from `then` to `now` on the wrapping clock, as the unsigned difference.
inline uint32_t framesSince(int32_t then, int32_t now) {
  return static_cast<uint32_t>(now) - static_cast<uint32_t>(then);
}

// The first frame of every contact is never acted on, and later ones are averaged with the
// frame before (in `spot`): returns the filtered `on`.
int smoothAndFilter(SinglePointerState& s, int on, SpotRecord& spot);

// A contact begins at `spot` on frame `now`: the one before becomes the last.
void shiftStartHistory(SinglePointerState& s, const SpotRecord& spot, int32_t now);

// Two taps whose presses were close, but not on the same spot, get a further click at the
// second press: the second tap of a double click rarely lands on the first's pixel.
template <typename Click>
void doubleTapAssist(const SinglePointerState& s, int32_t now, Click click) {
  if (framesSince(s.lastStartT, now) > kAssistFrames) return;
  double dx = s.thisStartX - s.lastStartX;
  double dy = s.thisStartY - s.lastStartY;
  if (std::fabs(dx + 0.5) <= 2.5 && std::fabs(dy + 0.5) <= 2.5) return;
  if (std::fabs(dx) < 8.0 && std::fabs(dy) < 6.0) click(s.thisStartX, s.thisStartY);
}

}  // namespace pointer_steps
}  // namespace penwise
