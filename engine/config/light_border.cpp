// Light detection, the stray-light command and the border-table upload, on the tracking thread.
#include "engine/config/light_border.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "engine/config/camera.h"
#include "engine/config/settings.h"
#include "engine/device/command_set.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/wire.h"

namespace penwise {
namespace {

constexpr uint8_t kStoreBorderCommand = 0x67;  // 'g'
constexpr uint8_t kStrayLightCommand = 0x42;   // 'B'
constexpr uint8_t kUnitReady = 0xBB;
// How long, in real time, the host waits for the ready byte before it takes the unit to want no
// table: far beyond a unit's answer, within a loaded machine's delays.
constexpr auto kReadyPatience = std::chrono::milliseconds(500);
constexpr uint8_t kTableStored = 0x11;
constexpr uint8_t kNoSpotFrame = 0xFF;
constexpr int kLightSampleBytes = 50;
constexpr int kCheckEntry = 311;  // entries 311 and 312 carry the check values
constexpr int32_t kMaxSentEntry = 255;
constexpr int32_t kOpenRightDX = 1000;  // the camera image's full width, DX
constexpr int32_t kOpenRightAX = 750;   // and AX

static_assert(wire::kBorderAddendCount == kBorderWordsSent);

void sendStrayLightCommand() {
  HWrite(&kStrayLightCommand, 1);
}

}  // namespace

BorderMessage buildBorderMessage(std::span<int32_t, kBorderBuckets> left,
                                 std::span<int32_t, kBorderBuckets> right, bool dxUnit) {
  const int32_t divisor = dxUnit ? 4 : 3;
  for (int i = 0; i < kBorderBuckets; ++i) {
    left[i] = std::max(left[i] / divisor, 0);
    right[i] = std::max(right[i] / divisor, 0);
  }

  // The check values come from the scaled entries as they are, before the clamp below.
  uint32_t sL = 0, sR = 0;
  for (int i = 0; i < kCheckEntry; ++i) {
    sL += static_cast<uint32_t>(left[i]) & 0xFF;
    sR += static_cast<uint32_t>(right[i]) & 0xFF;
  }
  sL %= 256;
  sR %= 256;
  left[kCheckEntry] = static_cast<int32_t>((sL + 10) % 256);
  right[kCheckEntry] = static_cast<int32_t>((sR + 11) % 256);
  right[kCheckEntry + 1] = static_cast<int32_t>((sR + right[kCheckEntry] + 19) % 256);
  left[kCheckEntry + 1] = static_cast<int32_t>((sL + left[kCheckEntry] + 105) % 256);

  BorderMessage message{};
  uint32_t sum = 0;
  const wire::BorderAddends& addends = wire::unitProfile().borderAddends;
  for (int i = 0; i < kBorderWordsSent; ++i) {
    left[i] = std::min(left[i], kMaxSentEntry);
    right[i] = std::min(right[i], kMaxSentEntry);
    uint32_t word =
        (static_cast<uint32_t>(left[i]) * 256 + static_cast<uint32_t>(right[i]) + addends[i]) &
        0xFFFF;
    message[2 * i] = static_cast<uint8_t>(word >> 8);
    message[2 * i + 1] = static_cast<uint8_t>(word);
    sum += word;
  }
  message[kBorderMessageSize - 2] = static_cast<uint8_t>(sum >> 8);
  message[kBorderMessageSize - 1] = static_cast<uint8_t>(sum);
  return message;
}

int SaveBD0(std::span<int32_t, kBorderBuckets> left, std::span<int32_t, kBorderBuckets> right) {
  // From the command to the table's last report; the unit's answer may come after an end.
  auto message = std::make_optional<UnitMessage>();
  if (!*message) return 0;
  HWrite(&kStoreBorderCommand, 1);
  platform::sleepMs(100);
  uint8_t ready[3] = {};  // a missing byte must not pass for the ready byte
  // A unit that has sent its ready byte takes the next bytes as the table: a ready byte that a
  // busy host hands over late must still be seen, or the run command that follows would be
  // taken as table bytes and the unit would fall silent until it is unplugged.
  int got = HRead_t(ready, 3, 20, kReadyPatience);
  if (got < 3) platform::diagText("SBD0 -- 1");
  if (ready[0] != kUnitReady) return 0;  // the unit waits for no table
  platform::diag("nRead=%d:%2x,%2x,%2x   ", got, ready[0], ready[1], ready[2]);
  platform::diag("Type_Main=%2x  ", gSettings.HW_Type);

  BorderMessage table = buildBorderMessage(left, right, isDXUnit(gSettings.HW_Type));
  HWrite(table.data(), kBorderMessageSize);
  message.reset();
  platform::diagText("To read 4: ");
  platform::sleepMs(2000);

  uint8_t answer[4] = {};
  got = HRead_t(answer, 4, 1000);
  platform::diag("%d: %2x %2x %2x %2x\n", got, answer[0], answer[1], answer[2], answer[3]);
  bool stored =
      got == 4 && std::all_of(answer, answer + 4, [](uint8_t b) { return b == kTableStored; });
  return stored ? 1 : 0;
}

int DetectLight() {
  platform::diagLine("Detect Light: ");
  platform::sleepMs(100);
  SetCamHighS();
  platform::sleepMs(100);
  platform::diagLine("Detect Light: Set High ok");

  drainQueue();
  Run();
  platform::sleepMs(1000);
  uint8_t seen[kLightSampleBytes];
  HReadWait(seen, kLightSampleBytes);
  Hold();

  bool light =
      std::any_of(seen, seen + kLightSampleBytes, [](uint8_t b) { return b != kNoSpotFrame; });
  platform::diagLine(light ? "Light detected!" : "Light not detected.");
  return light ? 1 : 0;
}

void DoABD_Stray_ES() {
  if (isDXUnit(gSettings.HW_Type)) {
    platform::diagText("DX system ");
    Run();
    platform::sleepMs(100);
    sendStrayLightCommand();
    platform::sleepMs(9000);
  } else {
    platform::diagText("AX system");
    sendStrayLightCommand();
    platform::sleepMs(5000);
    sendStrayLightCommand();
  }
}

void DoABD_ChB(std::span<int32_t, kBorderBuckets> left, std::span<int32_t, kBorderBuckets> right) {
  Hold();
  const int32_t openRight = isDXUnit(gSettings.HW_Type) ? kOpenRightDX : kOpenRightAX;
  std::fill(left.begin(), left.end(), 0);
  std::fill(right.begin(), right.end(), openRight);
  platform::sleepMs(100);
  SaveBD0(left, right);

  platform::diagText("To DetectLight: ");
  if (DetectLight() == 1) {
    platform::diagText("Light present!, do Stray_ES!");
    DoABD_Stray_ES();
  }
  Hold();
  platform::sleepMs(100);
  SetCamLowS();
  platform::sleepMs(100);
}

}  // namespace penwise
