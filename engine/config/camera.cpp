// Camera set-up of DX units: "cam.dat", the window preset, tuning offsets, sensitivity switch.
#include "engine/config/camera.h"

#include "engine/config/settings.h"
#include "engine/config/tokens.h"
#include "engine/device/report_channel.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

namespace {

// Starts a four-byte register write: this command, the register number, the value's high byte,
// then its low byte.
constexpr uint8_t kCameraCommand = 'c';
constexpr uint8_t kSensitivityCommand = '8';

constexpr uint8_t kRowStartRegister = 0x01;
constexpr uint8_t kColumnStartRegister = 0x02;
constexpr uint8_t kGainRegister = 0x35;

constexpr int kCamNumbers = 9;

// The unit answers a register write with three bytes.
constexpr int kEchoBytes = 3;

// With lowByte, splits a value into the two bytes of a register write: 0x1234 gives 0x12 and 0x34,
// and bits above the sixteenth are dropped.
uint8_t highByte(int64_t value) {
  return static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint8_t lowByte(int64_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}

// Reads "cam.dat" afresh and logs the triplets that will be used. A file that is there but
// can't give all nine numbers is ignored whole, so that no half-read setting reaches the unit.
CamSettings loadCamSettings() {
  CamSettings cam = kDefaultCamSettings;
  if (SettingsFile file = GetFilePath("cam.dat")) {
    platform::diagLine("Read from file data:");
    std::string why;
    std::optional<CamSettings> read = readCamSettings(file.get(), &why);
    file.reset();
    if (read)
      cam = *read;
    else
      platform::diagLine("cam.dat ignored: " + why + "; using the built-in camera settings");
  } else {
    platform::diagText("No cam.dat");
  }
  for (const CamTriplet& t : cam) platform::diag("Cam: %2x %2x %2x\n", t.reg, t.high, t.low);
  return cam;
}

// Reads the settings again on each call, so an edited "cam.dat" counts from the next switch on.
// Units outside the DX family get a two-byte command instead and no register write.
void setCamSensitivity(bool high) {
  const CamSettings cam = loadCamSettings();
  platform::sleepMs(100);
  if (!isDXUnit(gSettings.HW_Type)) {
    const uint8_t sensitivity[2] = {kSensitivityCommand, static_cast<uint8_t>(high ? 1 : 0)};
    HWrite(sensitivity, 2);
    return;
  }
  // With the built-in triplet 09 00 D0 and maxW 16, high sends 63 09 00 E0 and low sends 63 09 00
  // D0. DGain is not applied on this path.
  const CamTriplet& t = cam[2];
  // The step goes into the low byte only: the camera's high byte stays as the file set it.
  uint8_t low = high ? static_cast<uint8_t>(t.low + static_cast<uint32_t>(gSettings.maxW)) : t.low;
  uint8_t write[4] = {kCameraCommand, t.reg, t.high, low};
  HWrite(write, 4);
  platform::sleepMs(100);
  // The answer goes into the array that was just sent, so the check below compares the register
  // number with the answer's first byte, not with the command. A mismatch is only logged.
  HRead(write, kEchoBytes);
  if (high)
    platform::diag("-> %2x %2x %2x\n", write[0], write[1], write[2]);
  else
    platform::diag("-> %2x %2x %2x", write[0], write[1], write[2]);
  if (write[0] != t.reg) platform::diagLine("Set Cam error, exit!");
}

}  // namespace

std::optional<CamSettings> readCamSettings(std::FILE* file, std::string* whyRejected) {
  auto reject = [&](std::string why) -> std::optional<CamSettings> {
    if (whyRejected != nullptr) *whyRejected = std::move(why);
    return std::nullopt;
  };
  if (file == nullptr) return reject("no file");
  // Collected apart from the result, so that triplets are built only once all nine numbers have
  // passed.
  uint8_t bytes[kCamNumbers] = {};
  std::string token;
  for (int i = 0; i < kCamNumbers; ++i) {
    tokens::TokenRead read = tokens::nextToken(file, token);
    if (read == tokens::TokenRead::kEnd)
      return reject("only " + std::to_string(i) + " of nine numbers");
    std::optional<int32_t> value;
    if (read == tokens::TokenRead::kToken) value = tokens::toInteger(token, 16);
    if (!value)
      return reject("value " + std::to_string(i + 1) + " is not a 32-bit hexadecimal number");
    // A wider number is cut, not refused: 0x1D0 becomes 0xD0.
    bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(*value) & 0xFF);
  }
  CamSettings cam;
  for (int k = 0; k < 3; ++k) cam[k] = {bytes[3 * k], bytes[3 * k + 1], bytes[3 * k + 2]};
  return cam;
}

// The offsets come from the settings record, where deriveCameraOffsets puts them, so it has to run
// before the writes it should affect. A gain write 35 00 08 with dGain 5 becomes 35 00 0D.
void DGain(uint8_t write[4]) {
  int32_t offset = 0;
  switch (write[1]) {
    case kGainRegister:
      offset = gSettings.dGain;
      break;
    case kRowStartRegister:
      offset = gSettings.dRowStart;
      break;
    case kColumnStartRegister:
      offset = gSettings.dColStart;
      break;
    default:
      return;
  }
  // 64 bits: an offset from the settings record must not overflow the sum.
  int64_t v = write[2] * 256 + write[3] + static_cast<int64_t>(offset);
  // Must come before the split into bytes: 8 with an offset of -31 gives -23, which would go out
  // as 0xFFE9, a huge value instead of a small one.
  if (v <= 0) v = 0;
  write[2] = highByte(v);
  write[3] = lowByte(v);
  const long long shown = v;
  switch (write[1]) {
    case kGainRegister:
      platform::diag("new G=0x%2x=%lld \n", write[3], shown);
      break;
    case kRowStartRegister:
      platform::diag("new RS=0x%2x 0x%2x = %lld \n", write[2], write[3], shown);
      break;
    // Only the column start gets here, since other registers returned in the first switch.
    default:
      platform::diag("new CS=0x%2x 0x%2x = %lld \n", write[2], write[3], shown);
      break;
  }
}

void PresetCam() {
  struct PresetRegister {
    uint8_t reg;
    int32_t value;
  };
  const PresetRegister preset[] = {
      {kRowStartRegister, gSettings.rowStart},
      {kColumnStartRegister, 0x0020},
      {0x03, gSettings.camH},
      {0x22, gSettings.rowMode},
      {0x06, 0x0000},
  };
  platform::sleepMs(100);
  for (const PresetRegister& p : preset) {
    // Emptied before each write, so that the bytes read afterwards answer this register and not an
    // earlier exchange.
    drainQueue();
    uint8_t write[4] = {kCameraCommand, p.reg, highByte(p.value), lowByte(p.value)};
    DGain(write);
    HWrite(write, 4);
    platform::sleepMs(100);
    HRead(write, kEchoBytes);
    platform::diag("-> %2x %2x %2x\n", write[0], write[1], write[2]);
    platform::sleepMs(100);
  }
}

// The file's triplets follow the preset, so one that names a preset register replaces the preset's
// value. They pass through DGain too.
void CfgCam() {
  PresetCam();
  platform::diagLine("CfgCam!!!");
  const CamSettings cam = loadCamSettings();
  drainQueue();
  platform::sleepMs(100);
  for (size_t k = 0; k < cam.size(); ++k) {
    if (k > 0) platform::sleepMs(100);
    uint8_t write[4] = {kCameraCommand, cam[k].reg, cam[k].high, cam[k].low};
    DGain(write);
    HWrite(write, 4);
    uint8_t answer[kEchoBytes] = {};
    HReadWait(answer, kEchoBytes);
    platform::diag("-> %2x %2x %2x\n", answer[0], answer[1], answer[2]);
  }
}

// Sends the third triplet's own value on DX units, which undoes SetCamHighS after light detection.
void SetCamLowS() {
  setCamSensitivity(false);
}

void SetCamHighS() {
  setCamSensitivity(true);
}

}  // namespace penwise
