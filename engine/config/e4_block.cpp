// The E4 configuration block's exchanges with the unit, its checksum, and "E4Config.txt".
#include "engine/config/e4_block.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/config/settings.h"
#include "engine/config/tokens.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {
namespace {

constexpr uint8_t kSendBlockCommand = 0x65;   // 'e'
constexpr uint8_t kStoreBlockCommand = 0x61;  // 'a'
constexpr uint8_t kErased = 0xFF;
constexpr int kChecksumHigh = 62, kChecksumLow = 63;
constexpr int kGainByte = 10, kRowByte = 11, kColumnByte = 12;
constexpr int kBlankMarkBytes = 5;  // bytes 0 to 4 all erased: a blank block, whatever its checksum
constexpr int kConfigNumbers = kE4IdentityBytes + 3;

// Only bytes 0 to 4 tell a blank block when its checksum is wrong; a block with erased memory at
// the front but written bytes behind is damaged, not blank.
bool isBlank(const uint8_t block[kE4BlockSize]) {
  return std::all_of(block, block + kBlankMarkBytes, [](uint8_t b) { return b == kErased; });
}

// (value − 1) modulo 256: the unit's form of gain, row and column.
uint8_t encodeTuning(int32_t value) {
  return static_cast<uint8_t>(value - 1);
}

std::string numberName(int position) {
  if (position < kE4IdentityBytes) return "identity byte " + std::to_string(position);
  static const char* const kTuning[] = {"gain", "row", "column"};
  return kTuning[position - kE4IdentityBytes];
}

bool reject(std::string* whyRejected, std::string why) {
  if (whyRejected != nullptr) *whyRejected = std::move(why);
  return false;
}

bool offsetFits(int32_t value) {
  return value >= kE4OffsetLow && value <= kE4OffsetHigh;
}

}  // namespace

uint32_t e4Checksum(const uint8_t block[kE4BlockSize]) {
  uint32_t sum = 0;
  for (int i = 0; i <= 60; ++i) sum += (block[i] + 13u) * (block[i + 1] + 3u);
  return sum;
}

int DownE4(uint8_t block[kE4BlockSize]) {
  drainQueue();
  HWrite(&kSendBlockCommand, 1);
  platform::sleepMs(500);
  HReadWait(block, kE4BlockSize);

  std::string text = "DownE4: nRead=" + std::to_string(kE4BlockSize) + " --1\n" +
                     std::to_string(kE4BlockSize) + ": ";
  text.reserve(text.size() + 3 * kE4BlockSize + 1);
  for (int i = 0; i < kE4BlockSize; ++i) {
    char piece[8];
    std::snprintf(piece, sizeof piece, "%2x ", block[i]);
    text += piece;
  }
  text += '\n';
  platform::diagText(text);

  uint32_t sum = e4Checksum(block);
  if (block[kChecksumHigh] == ((sum >> 8) & 0xFF) && block[kChecksumLow] == (sum & 0xFF)) return 1;
  return isBlank(block) ? 1 : 0;
}

int UpE4(uint8_t block[kE4BlockSize]) {
  uint32_t sum = e4Checksum(block);
  block[kChecksumHigh] = static_cast<uint8_t>(sum >> 8);
  block[kChecksumLow] = static_cast<uint8_t>(sum);
  drainQueue();
  {
    UnitMessage message;
    if (!message) return 0;
    HWrite(&kStoreBlockCommand, 1);
    platform::sleepMs(100);
    HWrite(block, kE4BlockSize);
  }
  // The unit takes its time to store the block and confirms nothing.
  platform::sleepMs(500);
  return 1;
}

std::optional<E4Config> readE4Config(std::FILE* file, std::string* whyRejected) {
  int32_t values[kConfigNumbers] = {};
  std::string token;
  for (int i = 0; i < kConfigNumbers; ++i) {
    tokens::TokenRead read = tokens::nextToken(file, token);
    if (read == tokens::TokenRead::kEnd) {
      reject(whyRejected,
             "only " + std::to_string(i) + " of " + std::to_string(kConfigNumbers) + " numbers");
      return std::nullopt;
    }
    bool decimal = i == kE4IdentityBytes;  // the gain; every other number is hexadecimal
    std::optional<int32_t> value;
    if (read == tokens::TokenRead::kToken) value = tokens::toInteger(token, decimal ? 10 : 16);
    if (!value) {
      reject(whyRejected, "number " + std::to_string(i + 1) + " (" + numberName(i) + ") is not a " +
                              (decimal ? "decimal" : "hexadecimal") + " number within 32 bits");
      return std::nullopt;
    }
    values[i] = *value;
  }

  E4Config config;
  for (int i = 0; i < kE4IdentityBytes; ++i) config.identity[i] = static_cast<uint8_t>(values[i]);
  config.gain = std::clamp(values[kE4IdentityBytes], -kE4GainLimit, kE4GainLimit);
  config.row = values[kE4IdentityBytes + 1];
  config.column = values[kE4IdentityBytes + 2];
  for (int i : {kE4IdentityBytes + 1, kE4IdentityBytes + 2}) {
    if (!offsetFits(values[i])) {
      reject(whyRejected, numberName(i) + " " + std::to_string(values[i]) + " is outside " +
                              std::to_string(kE4OffsetLow) + ".." + std::to_string(kE4OffsetHigh));
      return std::nullopt;
    }
  }
  return config;
}

void applyE4Config(const E4Config& config, uint8_t block[kE4BlockSize]) {
  // Identity bytes are written once, when the unit is provisioned; later files only retune it.
  if (block[0] == kErased) std::memcpy(block, config.identity, kE4IdentityBytes);
  block[kGainByte] = encodeTuning(config.gain);
  block[kRowByte] = encodeTuning(config.row);
  block[kColumnByte] = encodeTuning(config.column);
}

int UpdateE4(uint8_t block[kE4BlockSize]) {
  platform::diagText("Into UpdateE4: --------------------");
  SettingsFile file = GetFilePath("E4Config.txt");
  if (!file) {
    platform::diagText("No E4 file.");
    return 0;
  }
  platform::diagText("E4 file openned.\n ---------");
  std::string why;
  std::optional<E4Config> config = readE4Config(file.get(), &why);
  file.reset();
  if (!config) {
    // Half a file would put values into the unit that nobody wrote; the unit keeps its block.
    platform::diagText("\nE4Config.txt ignored: " + why + "; the unit's block is not written\n");
    return 0;
  }
  applyE4Config(*config, block);
  return UpE4(block);
}

void deriveCameraOffsets(const uint8_t block[kE4BlockSize]) {
  gSettings.dGain = static_cast<int8_t>(block[kGainByte]) + 1;
  gSettings.dRowStart = 2 * static_cast<int8_t>(block[kRowByte]) + 2;
  gSettings.dColStart = 2 * static_cast<int8_t>(block[kColumnByte]) + 2;
}

}  // namespace penwise
