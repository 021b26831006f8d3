// libFuzzer entry point for the unit's frame stream on its whole way in: reports of any bytes, and
// reports shaped as the unit's markers and data frames, go through the report callback into the
// queue; the tracking loop's frame step takes them whenever the input gives the tracking thread
// its turn, and its spots drive the pointer machine that the input picks into the recording event
// service; at the end the unit goes away and the loop must end. The loop's body is driven step by
// step rather than on a thread of its own: a step is taken only when the queue holds a whole
// frame, which is when the real loop, woken by the callback, would take it without waiting, so
// that each input runs the same way every time.
//
// Checked: the queue's counts; each step takes exactly the bytes up to its marker and a data
// frame's ten bytes, and counts one frame; a spot handed on lies in the accepted window (the
// screen and its margins), as does every pointer position sent to either event path; on the
// pointer-event service, presses and releases of each button alternate, a press first.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "affine_tables.h"
#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/lookup_tables.h"
#include "engine/position/reference_grid.h"
#include "engine/position/spot.h"
#include "engine/tracking/engine_reset.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/wire.h"

using namespace penwise;

namespace {

constexpr uint8_t kDataMarker = 0xFE;
constexpr uint8_t kNoSpotMarker = 0xFF;
using fuzzing::kScreenH;
using fuzzing::kScreenW;

void check(bool condition) {
  if (!condition) std::abort();
}

// The affine calibration (affine_tables.h), its tables built once, on a fresh engine.
bool calibrate() {
  platform::setTimeScale(1e-9);  // pauses become no-ops: the logic is what is fuzzed
  resetEngineForTest();
  return fuzzing::buildAffineTables();
}

// What the event lines of one input must keep to.
struct EventRules {
  bool windowPath = false;
  bool leftDown = false;
  bool rightDown = false;
};
EventRules rules;

bool inWindow(double x, double y) {
  const ReferenceGrid& g = gGrid;
  // Pixels are truncated toward zero on their way out, and the window path prints three
  // decimals: a thousandth either way is still inside.
  return x >= std::floor(g.scrL) - 1e-3 && x <= std::ceil(g.scrR) + 1e-3 &&
         y >= std::floor(g.scrT) - 1e-3 && y <= std::ceil(g.scrB) + 1e-3;
}

void pressOrRelease(bool& down, const char* direction) {
  bool press = std::strcmp(direction, "down") == 0;
  check(press || std::strcmp(direction, "up") == 0);
  check(press != down);
  down = press;
}

void onEventLine(const std::string& line) {
  const char* text = line.c_str();
  int x = 0, y = 0;
  float fx = 0, fy = 0;
  char button[8] = {}, direction[8] = {};
  if (std::sscanf(text, "move %d %d", &x, &y) == 2) {
    check(!rules.windowPath && inWindow(x, y));
  } else if (std::sscanf(text, "click %7s %7s %d %d", button, direction, &x, &y) == 4) {
    check(!rules.windowPath && inWindow(x, y));
    bool left = std::strcmp(button, "left") == 0;
    check(left || std::strcmp(button, "right") == 0);
    pressOrRelease(left ? rules.leftDown : rules.rightDown, direction);
  } else if (std::sscanf(text, "post %f %f", &fx, &fy) == 2) {
    check(rules.windowPath && inWindow(fx, fy));
  } else if (std::sscanf(text, "cursor %f %f", &fx, &fy) == 2) {
    check(inWindow(fx, fy));
  } else {
    std::abort();  // an event of no known type
  }
}

// The bytes the frame step takes from the queue without waiting: up to and including the next
// marker, and a data frame's ten bytes after it. 0 when the queue holds no whole frame, when
// the step would wait for the report thread.
int wholeFrameBytes(bool* dataFrame) {
  const ReportChannel& q = gReportChannel;
  for (int i = q.IBuff_head; i < q.IBuff_tail; ++i) {
    if (q.I_Buff[i] == kNoSpotMarker) {
      *dataFrame = false;
      return i - q.IBuff_head + 1;
    }
    if (q.I_Buff[i] == kDataMarker) {
      *dataFrame = true;
      return i + 10 < q.IBuff_tail ? i - q.IBuff_head + 11 : 0;
    }
  }
  return 0;
}

void checkQueue() {
  const ReportChannel& q = gReportChannel;
  check(q.IBuff_head >= 0 && q.IBuff_head <= q.IBuff_tail && q.IBuff_tail <= 996);
  check(q.IBuff_n == q.IBuff_tail - q.IBuff_head);
}

// The tracking thread's turn: every frame the queue holds whole.
void trackingTurn() {
  bool dataFrame = false;
  while (int bytes = wholeFrameBytes(&dataFrame)) {
    int held = gReportChannel.IBuff_n;
    int32_t frames = frameCnt;
    int on = processFrame();
    checkQueue();
    check(gReportChannel.IBuff_n == held - bytes);
    check(frameCnt == frames + 1);
    check(on == 0 || (dataFrame && on == 1 && inWindow(SPOT.x, SPOT.y)));
  }
}

// One report as the report thread receives it: up to six payload bytes and their count.
void deliver(const uint8_t* payload, int count) {
  std::memset(gReportChannel.reportBuffer, 0, 8);
  std::memcpy(gReportChannel.reportBuffer, payload, static_cast<size_t>(count));
  gReportChannel.reportBuffer[6] = static_cast<uint8_t>(count);
  hidReportCallbackFunction();
  checkQueue();
}

// A marker and a data frame's ten bytes, as two reports split after `first` bytes.
void deliverFrame(const uint8_t frame[10], int first) {
  uint8_t bytes[11] = {kDataMarker};
  std::memcpy(bytes + 1, frame, 10);
  deliver(bytes, first);
  deliver(bytes + first, 11 - first);
}

void putWord(uint8_t* at, uint32_t value, uint16_t mask) {
  uint16_t scrambled = static_cast<uint16_t>(value) ^ mask;
  at[0] = static_cast<uint8_t>(scrambled >> 8);
  at[1] = static_cast<uint8_t>(scrambled);
}

// Takes `n` bytes of the input, zeros past its end.
void take(const uint8_t*& data, size_t& size, uint8_t* out, size_t n) {
  size_t got = size < n ? size : n;
  std::memset(out, 0, n);
  std::memcpy(out, data, got);
  data += got;
  size -= got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::DiagCapture quiet;  // the loop's lines would drown the fuzzer's
  static const bool calibrated = calibrate();
  static platform::RecordingEvents recorder(onEventLine);
  check(calibrated);
  quiet.clear();
  if (size < 1) return 0;

  // The first byte picks the pointer machine, the event path and the margins around the screen.
  const uint8_t setup = data[0];
  ++data;
  --size;
  gSettings.doubleK = setup % 3 == 2;
  gSettings.RSimu = setup % 3 == 1;
  rules = EventRules{};
  rules.windowPath = (setup & 0x10) != 0;
  gSettings.spareX = gSettings.spareY = (setup & 0x20) != 0 ? 24.0f : 0.0f;
  CalcRefXY();

  // A fresh connection: its queue, the pointer machines and the frame clock from the start.
  resetReportChannelForTest();
  resetPointerMachinesForTest();
  resetFrameDispatchForTest();
  SPOT = SpotRecord{};
  frameCnt = 0;
  gCalibration.InCalibB = 0;
  gCalibration.CalibBStart = 0;
  userDidSwitchOut = false;
  macosx10_3 = rules.windowPath;
  gConnection.connect = 1;
  gConnection.pphidDeviceInterface = nullptr;  // only a read that must wait looks at it
  gServices.eventService = &recorder;
  gServices.windowEvents = rules.windowPath ? &recorder : nullptr;

  const wire::UnitProfile& profile = wire::unitProfile();
  while (size > 0) {
    uint8_t op = data[0];
    ++data;
    --size;
    switch (op % 8) {
      case 0:
      case 4: {  // a report of any bytes, its count byte included
        uint8_t report[8];
        take(data, size, report, 8);
        std::memcpy(gReportChannel.reportBuffer, report, 8);
        hidReportCallbackFunction();
        checkQueue();
        break;
      }
      case 1:
      case 5: {  // a data frame of any ten bytes
        uint8_t frame[10];
        take(data, size, frame, 10);
        deliverFrame(frame, 1 + (op >> 3) % 6);
        break;
      }
      case 2:
      case 6: {  // a data frame of readings, scrambled as the unit does it
        uint8_t values[8];
        take(data, size, values, 8);
        uint32_t a = (values[0] << 8 | values[1]) % (1000 * 32);
        uint32_t b = (values[2] << 8 | values[3]) % (800 * 16);
        uint32_t c = a + (values[4] << 8 | values[5]);
        uint32_t d = b + (values[6] << 8 | values[7]);
        uint8_t frame[10];
        putWord(frame, a, profile.maskU);
        putWord(frame + 2, b, profile.maskV);
        putWord(frame + 4, op & 0x10 ? c : a, profile.maskU);
        putWord(frame + 6, op & 0x10 ? d : b, profile.maskV);
        frame[8] = op & 0x20 ? 0 : 0x20;                        // the first spot's status
        frame[9] = static_cast<uint8_t>(frame[8] + (op >> 6));  // the status sum
        deliverFrame(frame, 1 + (op >> 3) % 6);
        break;
      }
      case 3: {  // a frame without a spot
        const uint8_t marker = kNoSpotMarker;
        deliver(&marker, 1);
        break;
      }
      default:  // the tracking thread's turn
        trackingTurn();
    }
  }

  // The unit goes away: the loop takes what it holds whole, then ends in its next wait.
  trackingTurn();
  const ReportChannel& q = gReportChannel;
  bool markerLeft = false;
  for (int i = q.IBuff_head; i < q.IBuff_tail; ++i)
    markerLeft = markerLeft || q.I_Buff[i] == kDataMarker;
  int32_t frames = frameCnt;
  bool ended = false;
  try {
    processFrame();
  } catch (const TrackingThreadEnd&) {
    ended = true;
  }
  check(ended && frameCnt == frames + (markerLeft ? 1 : 0));
  return 0;
}
