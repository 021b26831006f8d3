// The frame loop: markers, data frames, the first and second spot and the accepted window.
#include "engine/tracking/tracking_loop.h"

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/camera_tap.h"
#include "engine/position/reading_correction.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "engine/tracking/start_up.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/wire.h"

namespace penwise {

namespace {

constexpr uint8_t kNoSpotMarker = 0xFF;
constexpr uint8_t kDataMarker = 0xFE;

uint32_t word(const uint8_t* at, uint16_t mask) {
  return static_cast<uint32_t>(((at[0] << 8) | at[1]) ^ mask);
}

bool inWindow() {
  const auto& g = gGrid;
  return g.scrL < SPOT.x && SPOT.x < g.scrR && g.scrT < SPOT.y && SPOT.y < g.scrB;
}

// Puts a camera reading through the tables; true when it lands in the accepted window. A reading
// that lands outside leaves SPOT where it was: the pointer machines end a stroke at SPOT on a
// frame without a spot, and that must be where the pointer is, not a point beside the screen.
bool placeReading(double u, double v) {
  const double keptX = SPOT.x, keptY = SPOT.y;
  SPOT.x = u;
  SPOT.y = v;
  TransB();
  if (inWindow()) return true;
  SPOT.x = keptX;
  SPOT.y = keptY;
  return false;
}

// The view's grid, copied on the thread that owns the settings. A calibration under way rewrites
// the grid target by target; the view asks again later.
void answerGridRequest() {
  if (!gCalibration.InCalibB.load(std::memory_order_relaxed) && gCameraTap.takeGridRequest())
    gCameraTap.publishGrid(gSettings.refNx, gSettings.refNy, gSettings.Ul, gSettings.Vl);
}

// The camera view's copy of a frame: each spot the frame's status announces, where its reading
// lies in the field. Runs only while a view is open.
void tapFrame(const FrameReadings& r) {
  TapSpot spots[2];
  int n = 0;
  if (r.s1 != 0 && r.u1 < kFieldU && r.v1 < kFieldV) spots[n++] = {r.u1, r.v1};
  if (r.sum != r.s1 && r.u2 < kFieldU && r.v2 < kFieldV) spots[n++] = {r.u2, r.v2};
  gCameraTap.publishFrame(n, spots);
  answerGridRequest();
}

}  // namespace

namespace {

// Inlined into decodeDataFrame as well, which runs on every frame.
[[gnu::always_inline]] inline FrameReadings unscramble(std::span<const uint8_t, 10> frame,
                                                       uint16_t maskU, uint16_t maskV) {
  uint32_t a = word(frame.data(), maskU);
  uint32_t b = word(frame.data() + 2, maskV);
  uint32_t c = word(frame.data() + 4, maskU);
  uint32_t d = word(frame.data() + 6, maskV);
  FrameReadings r;
  r.u1 = a / 32.0;
  r.v1 = b / 16.0;
  r.u2 = static_cast<uint32_t>(c - a) / 32.0;
  r.v2 = static_cast<uint32_t>(d - b) / 16.0;
  r.s1 = frame[8];
  r.sum = frame[9];
  return r;
}

}  // namespace

FrameReadings decodeFrameWords(std::span<const uint8_t, 10> frame, uint16_t maskU, uint16_t maskV) {
  return unscramble(frame, maskU, maskV);
}

int decodeDataFrame(const uint8_t frame[10]) {
  const wire::UnitProfile& profile = wire::unitProfile();
  const FrameReadings readings =
      unscramble(std::span<const uint8_t, 10>(frame, 10), profile.maskU, profile.maskV);
  if (gCameraTap.isOpen()) [[unlikely]]
    tapFrame(readings);
  const auto [u1, v1, u2, v2, s1, sum] = readings;

  if (gCalibration.InCalibB.load(std::memory_order_relaxed)) {
    SPOT.status = s1;
    if (10 < u1 && u1 < kFieldU && 10 < v1 && v1 < kFieldV) {
      SPOT.x = u1;
      SPOT.y = v1;
      return 1;
    }
    return 0;
  }

  if (s1 != 0) {
    if (u1 < kFieldU && v1 < kFieldV && u1 > 1) {
      if (placeReading(u1, v1)) {
        SPOT.status = s1;
        return 1;
      }
    } else {
      platform::diag("->UVerr0: %f,%f ", u1, v1);
    }
  }
  if (sum != s1) {
    if (u2 < kFieldU && v2 < kFieldV) {
      if (placeReading(u2, v2)) {
        SPOT.status = 100;
        return 1;
      }
    } else {
      platform::diag("->UVerr1: %f,%f ", u2, v2);
    }
  }
  SPOT.status = 0;
  return 0;
}

int processFrame() {
  uint8_t marker = 0;
  do {
    HReadWait(&marker, 1);
  } while (marker != kDataMarker && marker != kNoSpotMarker);
  frameCnt.fetch_add(1, std::memory_order_relaxed);
  int on = 0;
  if (marker == kDataMarker) {
    uint8_t frame[10];
    HReadWait(frame, 10);
    on = decodeDataFrame(frame);
  } else if (gCameraTap.isOpen()) [[unlikely]] {
    // No pen on the board: the view still wants to show the screen's outline.
    gCameraTap.publishFrame(0, nullptr);
    answerGridRequest();
  }
  SignB(on);
  return on;
}

void installTrackingLoop() {
  SlateHIDController::setStandardTrackingBody(ReadSign);
}

void ReadSign() {
  // However the thread ends (the unit gone in the middle of storing a calibration, a stop),
  // it leaves no calibration mode behind for the next connection.
  struct LeaveCalibration {
    ~LeaveCalibration() { leaveCalibrationMode(); }
  } leaveCalibration;
  waitForInterface();
  platform::diagLine("\n\nshow waitWnd.\n");
  NormStart();
  if (gServices.mainThread && hidCtrller) {
    SlateHIDController* controller = hidCtrller;
    gServices.mainThread->post([controller] { controller->hideWaitWnd(); });
  }
  Run();
  platform::diagLine("\nSystem running ......");
  forgetHeldBackTouches();
  platform::sleepMs(300);
  for (;;) processFrame();
}

}  // namespace penwise
