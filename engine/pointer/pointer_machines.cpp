// The pointer machines: when a touch presses, drags, releases, clicks or right-clicks.
#include "engine/pointer/pointer_machines.h"

#include <cmath>

#include "engine/pointer/event_output.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

PointerMachines gPointer;

void resetPointerMachinesForTest() {
  gPointer = PointerMachines{};
}

namespace {

constexpr double kMoveDistance = 3.0;  // city-block pixels before the pointer follows
constexpr uint32_t kAssistFrames = 24;
constexpr uint32_t kHoldFrames = 30;
constexpr double kPauseMs = 5;

double cityBlock(double x0, double y0, double x1, double y1) {
  return std::fabs(x1 - x0) + std::fabs(y1 - y0);
}

// Frames since `then` on the wrapping clock, as the unsigned difference.
uint32_t framesSince(int32_t then) {
  return static_cast<uint32_t>(frameCnt.load(std::memory_order_relaxed)) -
         static_cast<uint32_t>(then);
}

// The first frame of every contact is never acted on, and later ones are averaged with the
// frame before: returns the filtered `on`.
int smoothAndFilter(SinglePointerState& s, int on) {
  if (on == 1) {
    double rawX = SPOT.x, rawY = SPOT.y;
    if (s.lastRawOn) {
      SPOT.x = (SPOT.x + s.lastX) * 0.5;
      SPOT.y = (SPOT.y + s.lastY) * 0.5;
    } else {
      s.lastRawOn = 1;
      on = 0;
    }
    s.lastX = rawX;
    s.lastY = rawY;
  } else {
    s.lastRawOn = 0;
  }
  return on;
}

void shiftStartHistory(SinglePointerState& s) {
  s.lastStartX = s.thisStartX;
  s.lastStartY = s.thisStartY;
  s.lastStartT = s.thisStartT;
  s.thisStartX = SPOT.x;
  s.thisStartY = SPOT.y;
  s.thisStartT = frameCnt.load(std::memory_order_relaxed);
}

// Two taps whose presses were close, but not on the same spot, get a further click at the
// second press: the second tap of a double click rarely lands on the first's pixel.
template <typename Click>
void doubleTapAssist(const SinglePointerState& s, Click click) {
  if (framesSince(s.lastStartT) > kAssistFrames) return;
  double dx = s.thisStartX - s.lastStartX;
  double dy = s.thisStartY - s.lastStartY;
  if (std::fabs(dx + 0.5) <= 2.5 && std::fabs(dy + 0.5) <= 2.5) return;
  if (std::fabs(dx) < 8.0 && std::fabs(dy) < 6.0) click(s.thisStartX, s.thisStartY);
}

}  // namespace

void MouseB_1KnoRSim(int on) {
  auto& s = gPointer.single;
  on = smoothAndFilter(s, on);
  if (on) {
    if (!s.lastOn) {
      shiftStartHistory(s);
      pressAt(SPOT.x, SPOT.y);
      s.inMove = 0;
      s.baseX = SPOT.x;
      s.baseY = SPOT.y;
      platform::diagLine("begin stroke, move to..");
    } else if (s.inMove) {
      if (cityBlock(s.baseX, s.baseY, SPOT.x, SPOT.y) >= kMoveDistance) {
        moveTo(SPOT.x, SPOT.y);
        s.baseX = SPOT.x;
        s.baseY = SPOT.y;
        platform::diagLine("already on, in move, move to ..");
      }
    } else {
      platform::diagLine("Already on, not in move");
      if (cityBlock(s.baseX, s.baseY, SPOT.x, SPOT.y) >= kMoveDistance) {
        moveTo(SPOT.x, SPOT.y);
        s.inMove = 1;
        s.baseX = SPOT.x;
        s.baseY = SPOT.y;
        platform::diagText(" -- > START, moves");
      }
    }
  } else if (s.lastOn) {
    if (s.inMove)
      releaseAt(SPOT.x, SPOT.y);
    else
      bareReleaseAt(s.thisStartX, s.thisStartY);
    doubleTapAssist(s, [](double x, double y) { bareClickAt(x, y); });
  }
  s.lastOn = on;
}

void MouseB_1K_RSim(int on) {
  auto& s = gPointer.hold;
  if (on == 1 && s.waitF) return;
  on = smoothAndFilter(s, on);
  if (on) {
    bool firstFrame = !s.lastOn;
    if (firstFrame) shiftStartHistory(s);
    if (s.phase == 0) {
      s.baseX = SPOT.x;
      s.baseY = SPOT.y;
      // Deciding ends by the 31st frame, so the buffer never fills; a clock that stood still
      // would, and then the newest positions are dropped.
      if (s.bufI < 100) {
        s.bufX[s.bufI] = SPOT.x;
        s.bufY[s.bufI] = SPOT.y;
        ++s.bufI;
      }
      if (std::fabs(SPOT.x - s.bufX[0]) > 8.0 || std::fabs(SPOT.y - s.bufY[0]) > 6.0) {
        platform::sleepMs(kPauseMs);
        pressAt(s.bufX[0], s.bufY[0]);
        for (int i = 1; i < s.bufI; ++i) {
          platform::sleepMs(kPauseMs);
          moveTo(s.bufX[i], s.bufY[i]);
        }
        s.bufI = 0;
        s.phase = 1;
      } else if (framesSince(s.thisStartT) > kHoldFrames) {
        rightClickAt(s.bufX[0], s.bufY[0], false);
        s.phase = 2;
        s.waitF = 1;
      } else if (firstFrame) {
        moveTo(SPOT.x, SPOT.y);
      }
    } else if (s.phase == 1) {
      if (cityBlock(s.baseX, s.baseY, SPOT.x, SPOT.y) >= kMoveDistance) {
        moveTo(SPOT.x, SPOT.y);
        s.baseX = SPOT.x;
        s.baseY = SPOT.y;
      }
    }
  } else if (!s.lastOn) {
    s.phase = 0;
    s.waitF = 0;
    s.bufI = 0;
  } else {
    if (s.phase == 0) {
      if (s.bufI > 0) {
        int last = s.bufI - 1;
        pressAt(s.bufX[0], s.bufY[0]);
        for (int i = 1; i < s.bufI; ++i) moveTo(s.bufX[i], s.bufY[i]);
        s.bufI = 0;
        releaseAt(s.bufX[last], s.bufY[last]);
      }
    } else if (s.phase == 1) {
      releaseAt(SPOT.x, SPOT.y);
    }
    doubleTapAssist(s, [](double x, double y) {
      pressAt(x, y);
      platform::sleepMs(kPauseMs);
      releaseAt(x, y);
    });
  }
  s.lastOn = on;
}

void Burst(int n, const double* xs, const double* ys) {
  for (int i = 0; i < n; ++i) {
    SPOT.x = xs[i];
    SPOT.y = ys[i];
    MouseB_1KnoRSim(1);
  }
}

void BurstEnd(int n, const double* xs, const double* ys) {
  Burst(n, xs, ys);
  MouseB_1KnoRSim(0);
}

namespace {

using G = GestureState;

constexpr int32_t kTouchFrames = 5;
constexpr int32_t kGapFrames = 4;
constexpr int32_t kWaitFrames = 21;
constexpr double kBoxWidth = 10.0;
constexpr double kBoxHeight = 8.0;
constexpr int kHeld = 6;

void startBox(G& g) {
  g.minX = g.maxX = SPOT.x;
  g.minY = g.maxY = SPOT.y;
}

void widenBox(G& g) {
  g.minX = std::fmin(g.minX, SPOT.x);
  g.maxX = std::fmax(g.maxX, SPOT.x);
  g.minY = std::fmin(g.minY, SPOT.y);
  g.maxY = std::fmax(g.maxY, SPOT.y);
}

bool boxTooLarge(const G& g) {
  return g.maxX - g.minX > kBoxWidth || g.maxY - g.minY > kBoxHeight;
}

// A touch lasts at most six frames before it breaks the gesture, so six positions suffice.
void hold(double* xs, double* ys, int32_t& count) {
  if (count >= kHeld) return;
  xs[count] = SPOT.x;
  ys[count] = SPOT.y;
  ++count;
}

// Counts a frame of a touch and holds its position; true when the touch has become too long or
// too large to be a tap of the gesture.
bool continueTouch(G& g, int32_t& frames, double* xs, double* ys, int32_t& count) {
  ++frames;
  hold(xs, ys, count);
  widenBox(g);
  return frames > kTouchFrames || boxTooLarge(g);
}

}  // namespace

void MouseB_SignK(int on) {
  auto& g = gPointer.gesture;
  bool touch = on != 0;
  switch (g.phase) {
    case G::IDLE:
      if (touch) {
        g.tH0 = 1;
        g.II = 0;
        hold(g.X0, g.Y0, g.II);
        startBox(g);
        g.phase = G::H0;
        platform::diagLine("-> H0");
      } else {
        MouseB_1KnoRSim(0);
      }
      break;
    case G::H0:
      if (touch) {
        if (continueTouch(g, g.tH0, g.X0, g.Y0, g.II)) {
          g.phase = G::DEF;
          platform::diagLine("-> DEF");
          Burst(g.II, g.X0, g.Y0);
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
        hold(g.X1, g.Y1, g.JJ);
        startBox(g);
        g.phase = G::H1;
      } else if (++g.tL0 > kGapFrames) {
        g.phase = G::DEF;
        BurstEnd(g.II, g.X0, g.Y0);
        platform::diagLine("Break in L0");
      }
      break;
    case G::H1:
      if (touch) {
        if (continueTouch(g, g.tH1, g.X1, g.Y1, g.JJ)) {
          g.phase = G::DEF;
          BurstEnd(g.II, g.X0, g.Y0);
          Burst(g.JJ, g.X1, g.Y1);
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
        hold(g.X2, g.Y2, g.KK);
        g.phase = G::H2;
      } else if (++g.tL1 > kGapFrames) {
        g.phase = G::DEF;
        BurstEnd(g.II, g.X0, g.Y0);
        BurstEnd(g.JJ, g.X1, g.Y1);
        platform::diagLine("Break in L1");
      }
      break;
    case G::H2:
      if (touch) {
        if (continueTouch(g, g.tH2, g.X2, g.Y2, g.KK)) {
          g.phase = G::DEF;
          BurstEnd(g.II, g.X0, g.Y0);
          BurstEnd(g.JJ, g.X1, g.Y1);
          Burst(g.KK, g.X2, g.Y2);
          platform::diagLine("Break in H2");
        }
      } else {
        platform::diagLine("SignK detected");
        rightClickAt(g.X0[0], g.Y0[0], true);
        g.tWait = 0;
        g.phase = G::WAIT;
      }
      break;
    case G::DEF:
      if (touch) {
        MouseB_1KnoRSim(1);
      } else {
        MouseB_1KnoRSim(0);
        g.phase = G::IDLE;
        platform::diagLine("-> IDLE");
      }
      break;
    case G::WAIT:
      if (++g.tWait >= kWaitFrames) g.phase = G::IDLE;
      break;
    default:
      g.phase = G::IDLE;
      break;
  }
}

}  // namespace penwise
