// The calibration block's exchange with the unit and its decoding into the settings record.
#include "engine/calibration/calibration_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/position/camera_field.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {
namespace {

// Moves the calibration block between the unit and memory and unpacks it into gSettings. DownCAL()
// requests the raw bytes and tests their checksum, DecCAL() turns them into grid dimensions and
// reading tables, and plausibleCalibration() judges the decoded figures. UpCAL() goes the other
// way: it completes an image with its checksum, sends it and reads a one-byte reply. Both
// exchanges sleep between steps and so block the calling thread.
constexpr uint8_t kSendBlockCommand = 0x64;   // 'd'
constexpr uint8_t kStoreBlockCommand = 0x76;  // 'v'
constexpr uint8_t kStoredReply = 0x33;        // '3'
constexpr int kPayloadBytes = kCalBlockSize - 1;

void appendFormatted(std::string& text, const char* format, auto... values) {
  char piece[64];
  int n = std::snprintf(piece, sizeof piece, format, values...);
  if (n > 0) text.append(piece, static_cast<size_t>(std::min<int>(n, sizeof piece - 1)));
}

std::string payloadBytes(const uint8_t* block) {
  std::string text;
  text.reserve(kPayloadBytes * 3);
  for (int i = 0; i < kPayloadBytes; ++i) appendFormatted(text, "%2x ", block[i]);
  return text;
}

double decodeWord(const uint8_t* word) {
  // Low byte first, in steps of 1/65: bytes 0x10 0x27 give 16 + 256 * 39 = 10000, hence about
  // 153.85.
  return (word[0] + 256 * word[1]) / 65.0;
}

}  // namespace

uint8_t calBlockChecksum(const uint8_t block[kCalBlockSize]) {
  unsigned sum = 0x63;
  for (int i = 0; i < kPayloadBytes; ++i) sum += block[i];
  return static_cast<uint8_t>(sum);
}

int DownCAL(uint8_t buf[kCalBlockSize]) {
  drainQueue();
  HWrite(&kSendBlockCommand, 1);
  platform::sleepMs(500);
  HReadWait(buf, kCalBlockSize);
  std::string text;
  appendFormatted(text, "DownCAL: nRead=%d", kCalBlockSize);
  platform::diagText(text + payloadBytes(buf));
  if (buf[kPayloadBytes] == calBlockChecksum(buf)) return 1;
  platform::diagText("DownCAL: checksum error");
  return 0;
}

int DecCAL(const uint8_t buf[kCalBlockSize], char channel) {
  auto& s = gSettings;
  s.refNy = buf[0];
  s.sideSpace = buf[1];
  double dispT = buf[2] / 10.0;
  // The block holds ten times the ratio of refNx to refNy, not refNx itself; adding 0.5 rounds to
  // the nearest whole number. With refNy 5 and a ratio byte of 14, 1.4 * 5 + 0.5 = 7.5 gives 7.
  s.refNx = static_cast<int32_t>(dispT * s.refNy + 0.5);
  platform::diag(" channel %c   RefNx=%d, RefNy=%d, sideSpace=%d, dispT=%f\n", channel, s.refNx,
                 s.refNy, s.sideSpace, dispT);

  // The fields above are already overwritten when a check fails, while Ul and Vl keep their former
  // contents. The cap of 49 also keeps both tables inside the payload: 3 + 4 * 49 = 199 bytes of
  // 255.
  const int n = s.refNx * s.refNy;
  if (s.refNx < kMinGridSide || s.refNx > kMaxGridSide || s.refNy < kMinGridSide ||
      s.refNy > kMaxGridSide || n < 9 || n > 49) {
    platform::diagText("refN error!");
    return 0;
  }
  // A margin divisor of 0 would divide by zero in the reference grid: such a block is no
  // calibration, however good its grid.
  if (s.sideSpace <= 0) {
    platform::diagLine("sideSpace error!");
    return 0;
  }

  const uint8_t* uWords = buf + 3;
  // The u words of all targets come first, then the v words: for a 7 × 5 grid n is 35 and the v
  // words start at byte 73.
  const uint8_t* vWords = buf + 3 + 2 * n;
  for (int k = 0; k < n; ++k) {
    s.Ul[k] = decodeWord(uWords + 2 * k);
    s.Vl[k] = decodeWord(vWords + 2 * k);
  }

  std::string text;
  appendFormatted(text, "\n%c Ul:", channel);
  for (int k = 0; k < n; ++k) appendFormatted(text, "%5.2f ", s.Ul[k]);
  text += '\n';
  appendFormatted(text, "\n%c Vl:", channel);
  for (int k = 0; k < n; ++k) appendFormatted(text, "%5.2f ", s.Vl[k]);
  text += '\n';
  platform::diagText(text);
  return 1;
}

bool plausibleCalibration(const EngineSettings& s) {
  if (plausibleGrid(s.refNx, s.refNy, s.Ul, s.Vl)) return true;
  platform::diagLine("Calibration readings implausible: outside the camera's field or folded.");
  return false;
}

int UpCAL(uint8_t image[kCalBlockSize]) {
  {
    // Lives only to the end of this block, so it is gone before the long wait for the reply.
    UnitMessage message;
    if (!message) {
      platform::diagText("UpCAL error");
      return 0;
    }
    HWrite(&kStoreBlockCommand, 1);
    platform::sleepMs(100);
    // Changes the caller's image, and must follow any edit of bytes 0 to 254.
    image[kPayloadBytes] = calBlockChecksum(image);
    platform::diagText(payloadBytes(image));
    HWrite(image, kCalBlockSize);
  }
  platform::sleepMs(1000);
  // Starts at a value other than kStoredReply, so a read that leaves it untouched counts as a
  // failure.
  uint8_t answer = 0;
  HReadWait(&answer, 1);
  platform::diag("read %d: %2x\n", 1, answer);
  if (answer == kStoredReply) {
    platform::diagText("UpCAL ok");
    return 1;
  }
  platform::diagText("UpCAL error");
  return 0;
}

}  // namespace penwise
