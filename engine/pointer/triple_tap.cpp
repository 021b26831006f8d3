// The triple-tap machine in front of the single pointer.
#include "engine/pointer/triple_tap.h"

#include <cmath>

#include "engine/pointer/event_output.h"
#include "engine/pointer/single_pointer.h"
#include "platform/log.h"

namespace penwise {

namespace {

using G = GestureState;

// The sixth frame of a touch breaks the gesture, as does the fifth empty frame of a gap, because
// both counters start at 1 and are compared with a strict greater-than.
constexpr int32_t kTouchFrames = 5;
constexpr int32_t kGapFrames = 4;
constexpr int32_t kWaitFrames = 21;
constexpr double kBoxWidth = 10.0;
constexpr double kBoxHeight = 8.0;
constexpr int kHeld = 6;

void startBox(G& g, const SpotRecord& spot) {
  g.minX = g.maxX = spot.x;
  g.minY = g.maxY = spot.y;
}

void widenBox(G& g, const SpotRecord& spot) {
  g.minX = std::fmin(g.minX, spot.x);
  g.maxX = std::fmax(g.maxX, spot.x);
  g.minY = std::fmin(g.minY, spot.y);
  g.maxY = std::fmax(g.maxY, spot.y);
}

bool boxTooLarge(const G& g) {
  return g.maxX - g.minX > kBoxWidth || g.maxY - g.minY > kBoxHeight;
}

// A touch lasts at most six frames before it breaks the gesture, so six positions suffice.
void hold(double* xs, double* ys, int32_t& count, const SpotRecord& spot) {
  if (count >= kHeld) return;
  xs[count] = spot.x;
  ys[count] = spot.y;
  ++count;
}

// Counts a frame of a touch and holds its position; true when the touch has become too long or
// too large to be a tap of the gesture.
bool continueTouch(G& g, int32_t& frames, double* xs, double* ys, int32_t& count,
                   const SpotRecord& spot) {
  // The position is held before the test, so the frame that breaks the gesture is part of the
  // replay and must not be stepped again by the caller.
  ++frames;
  hold(xs, ys, count, spot);
  widenBox(g, spot);
  return frames > kTouchFrames || boxTooLarge(g);
}

}  // namespace

// While a gesture is undecided, the single pointer receives no frames at all; it catches up
// through the bursts when the gesture breaks. The price is delay: a lone short tap is clicked only
// on the fifth empty frame after it.
void tripleTapStep(GestureState& g, SinglePointerState& single, int on, SpotRecord& spot,
                   int32_t now) {
  auto step = [&](int frameOn) { singlePointerStep(single, frameOn, spot, now); };
  auto burst = [&](int n, const double* xs, const double* ys) {
    singlePointerBurst(single, n, xs, ys, spot, now);
  };
  auto burstEnd = [&](int n, const double* xs, const double* ys) {
    burst(n, xs, ys);
    step(0);
  };
  bool touch = on != 0;
  switch (g.phase) {
    case G::IDLE:
      if (touch) {
        g.tH0 = 1;
        g.II = 0;
        hold(g.X0, g.Y0, g.II, spot);
        startBox(g, spot);
        g.phase = G::H0;
        platform::diagLine("-> H0");
      } else {
        step(0);
      }
      break;
    case G::H0:
      if (touch) {
        if (continueTouch(g, g.tH0, g.X0, g.Y0, g.II, spot)) {
          g.phase = G::DEF;
          platform::diagLine("-> DEF");
          // The replay has no closing empty frame because the finger is still down; DEF passes the
          // following frames on live.
          burst(g.II, g.X0, g.Y0);
        }
      } else {
        g.tL0 = 1;
        g.phase = G::L0;
      }
      break;
    case G::L0:
      if (touch) {
        g.tH1 = 1;
        g.JJ = 0;
        hold(g.X1, g.Y1, g.JJ, spot);
        startBox(g, spot);
        g.phase = G::H1;
      } else if (++g.tL0 > kGapFrames) {
        g.phase = G::DEF;
        // The tap is already over, so its replay ends with a step without a spot, which makes the
        // single pointer release.
        burstEnd(g.II, g.X0, g.Y0);
        platform::diagLine("Break in L0");
      }
      break;
    case G::H1:
      if (touch) {
        if (continueTouch(g, g.tH1, g.X1, g.Y1, g.JJ, spot)) {
          g.phase = G::DEF;
          // Replays go in the order the touches were made: the finished tap with its lift, then
          // the current touch left pressed. Without the lift between them, the two would merge
          // into one drag.
          burstEnd(g.II, g.X0, g.Y0);
          burst(g.JJ, g.X1, g.Y1);
          platform::diagLine("Break in H1");
        }
      } else {
        g.tL1 = 1;
        g.phase = G::L1;
      }
      break;
    case G::L1:
      if (touch) {
        // The third touch is measured against the second touch's box, from its second frame.
        g.tH2 = 1;
        g.KK = 0;
        hold(g.X2, g.Y2, g.KK, spot);
        g.phase = G::H2;
      } else if (++g.tL1 > kGapFrames) {
        g.phase = G::DEF;
        // Both taps are replayed on the same frame clock, so the double-tap assist sees no time
        // between their presses and decides by distance alone.
        burstEnd(g.II, g.X0, g.Y0);
        burstEnd(g.JJ, g.X1, g.Y1);
        platform::diagLine("Break in L1");
      }
      break;
    case G::H2:
      if (touch) {
        if (continueTouch(g, g.tH2, g.X2, g.Y2, g.KK, spot)) {
          g.phase = G::DEF;
          burstEnd(g.II, g.X0, g.Y0);
          burstEnd(g.JJ, g.X1, g.Y1);
          burst(g.KK, g.X2, g.Y2);
          platform::diagLine("Break in H2");
        }
      } else {
        platform::diagLine("SignK detected");
        // The held positions are dropped rather than replayed, so the three taps produce no left
        // clicks. The right click goes to the first position of the first touch.
        rightClickAt(g.X0[0], g.Y0[0], true);
        g.tWait = 0;
        g.phase = G::WAIT;
      }
      break;
    case G::DEF:
      if (touch) {
        step(1);
      } else {
        // The single pointer needs this empty frame to release its button before new touches are
        // held back again.
        step(0);
        g.phase = G::IDLE;
        platform::diagLine("-> IDLE");
      }
      break;
    case G::WAIT:
      // Touches are swallowed here as well as empty frames, so a further tap right after the right
      // click has no effect until the 21st frame has passed.
      if (++g.tWait >= kWaitFrames) g.phase = G::IDLE;
      break;
    default:
      g.phase = G::IDLE;
      break;
  }
}

}  // namespace penwise
