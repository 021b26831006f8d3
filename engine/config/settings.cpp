// The settings files "hw.txt" and "Product_Def.dat": lookup next to the application, reading and
// the table geometry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string_view>

#include "engine/config/settings.h"
#include "engine/config/tokens.h"
#include "engine/device/device_connection.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/wire.h"

namespace penwise {

namespace {

using tokens::nextToken;
using tokens::takeSign;
using tokens::toInteger;
using tokens::TokenRead;

// Decimal notation only (no hexadecimal floats), finite and within float: an infinite or NaN
// margin would make every position acceptable or none.
std::optional<float> toReal(std::string_view token) {
  // Takes the sign off first because std::from_chars accepts no leading plus; the magnitude is
  // parsed alone and the sign put back at the end, so "+1.5" and "-1.5" both convert.
  std::string_view digits = token;
  bool negative = takeSign(digits);
  // std::from_chars would itself accept a minus, so without this check "+-5" would pass as -5.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  float value = 0.0f;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                      std::chars_format::general);
  // Three ways to fail: not a number or beyond float, such as 1e50; text left over, as in "1.5x";
  // or the words "inf" and "nan", which std::from_chars parses without an error.
  if (error != std::errc{} || end != digits.data() + digits.size() || !std::isfinite(value))
    return std::nullopt;
  return negative ? -value : value;
}

enum class Form { kDecimal, kHexadecimal, kReal };

// Ties one label/value pair of "hw.txt" to the field it fills, through a pointer to member; which
// of the two pointers counts follows from the form. The scale applies to integers, while a real is
// stored as read.
struct HardwarePair {
  Form form;
  int32_t EngineSettings::*integer;  // null for a real or a discarded value
  float EngineSettings::*real;
  int32_t scale;
};

// The row order is the file format: values are matched by position, so inserting, removing or
// swapping a row shifts every later value to another field. The last three rows have no field, yet
// their values must still convert and count towards the total.
constexpr HardwarePair kHardwarePairs[] = {
    {Form::kDecimal, &EngineSettings::rowStart, nullptr, 1},
    {Form::kDecimal, &EngineSettings::camH, nullptr, 1},
    {Form::kHexadecimal, &EngineSettings::rowMode, nullptr, 1},
    {Form::kDecimal, &EngineSettings::BuffThr, nullptr, 1},
    {Form::kDecimal, &EngineSettings::bRate, nullptr, 100},
    {Form::kDecimal, &EngineSettings::bwuse, nullptr, 1},
    {Form::kDecimal, &EngineSettings::maxW, nullptr, 1},
    {Form::kDecimal, &EngineSettings::presetCam, nullptr, 1},
    {Form::kDecimal, &EngineSettings::oem, nullptr, 1},
    {Form::kDecimal, &EngineSettings::Side, nullptr, 1},
    {Form::kDecimal, &EngineSettings::SmpAlg, nullptr, 1},
    {Form::kDecimal, &EngineSettings::dL, nullptr, 1},
    {Form::kDecimal, &EngineSettings::dR, nullptr, 1},
    {Form::kDecimal, &EngineSettings::dT, nullptr, 1},
    {Form::kDecimal, &EngineSettings::dB, nullptr, 1},
    {Form::kDecimal, &EngineSettings::maxOn, nullptr, 50},
    {Form::kReal, nullptr, &EngineSettings::BeepOn, 1},
    {Form::kDecimal, &EngineSettings::DotOn, nullptr, 1},
    {Form::kReal, nullptr, &EngineSettings::spareX, 1},
    {Form::kReal, nullptr, &EngineSettings::spareY, 1},
    {Form::kDecimal, &EngineSettings::moveThr, nullptr, 1},
    {Form::kDecimal, &EngineSettings::replaySpeed, nullptr, 1},
    {Form::kDecimal, &EngineSettings::VInfo, nullptr, 1},
    {Form::kDecimal, &EngineSettings::Bar, nullptr, 1},
    {Form::kDecimal, &EngineSettings::RSimu, nullptr, 1},
    {Form::kDecimal, &EngineSettings::doubleK, nullptr, 1},
    {Form::kDecimal, nullptr, nullptr, 1},
    {Form::kDecimal, nullptr, nullptr, 1},
    {Form::kDecimal, nullptr, nullptr, 1},
};
constexpr int kHardwarePairCount = static_cast<int>(std::size(kHardwarePairs));

// Converts and stores one value; false, with the field untouched, when it can't be converted.
bool storeHardwareValue(const HardwarePair& pair, std::string_view token,
                        EngineSettings& settings) {
  if (pair.form == Form::kReal) {
    std::optional<float> value = toReal(token);
    if (!value) return false;
    settings.*pair.real = *value;
    return true;
  }
  // A hexadecimal row reads "22" and "0x22" alike as 34; a decimal row refuses "0x22" because the
  // x is left over.
  std::optional<int32_t> value = toInteger(token, pair.form == Form::kHexadecimal ? 16 : 10);
  if (!value) return false;
  // A scaled value that leaves 32 bits would store a number that the file never gave.
  int64_t scaled = static_cast<int64_t>(*value) * pair.scale;
  // With scale 100, 21474836 becomes 2147483600 and fits, while 21474837 becomes 2147483700 and is
  // refused.
  if (scaled < INT32_MIN || scaled > INT32_MAX) return false;
  if (pair.integer != nullptr) settings.*pair.integer = static_cast<int32_t>(scaled);
  return true;
}

// Deleter of SettingsFile. std::unique_ptr doesn't call its deleter for a null pointer, so fclose
// is not reached when no file was opened.
int closeSettingsFile(std::FILE* file) {
  return std::fclose(file);
}

bool isBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Returns true for a bad value and then writes the reason, so calls can be chained with || and the
// text names the first field that failed. The lower bound is 1 for every field, which refuses zero
// and negative counts and steps.
bool outOfRange(const char* field, int32_t value, int32_t high, std::string* why) {
  if (value >= 1 && value <= high) return false;
  if (why != nullptr)
    *why =
        std::string(field) + " " + std::to_string(value) + " is outside 1.." + std::to_string(high);
  return true;
}

}  // namespace

SettingsFile GetFilePath(const char* name) {
  SettingsFile none(nullptr, &closeSettingsFile);
  // Only the fixed names of the settings files are looked up; a path would reach outside the
  // product folder.
  if (name == nullptr || !isBareFileName(name)) {
    // A null name is logged as an empty string, since %s has no defined result for a null pointer.
    platform::platformLog("Settings file \"%s\" refused: not a bare file name",
                          name == nullptr ? "" : name);
    return none;
  }
  std::string bundle = platform::bundlePath();
  platform::platformLog("Bundle Path=%s", bundle.c_str());
  if (bundle.empty()) return none;
  // Cuts off the last path component: "/Applications/X.app" gives "/Applications/hw.txt", and
  // "/X.app" gives "/hw.txt" because the slash is added back. Without any slash the bundle path
  // itself serves as the folder.
  size_t slash = bundle.rfind('/');
  std::string path = slash == std::string::npos ? bundle : bundle.substr(0, slash);
  path += '/';
  path += name;

  // Not blocking on the open, and regular files only: a FIFO under a settings name would stall
  // the tracking thread, a device would feed it without end.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return none;
  struct stat info {};
  // Checks the descriptor rather than the path, so the answer concerns the very file that was
  // opened even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return none;
  }
  // The non-blocking flag was needed for the open alone; the other status flags are kept as they
  // are.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "r");
  // A successful fdopen takes the descriptor over and fclose then closes it; after a failure it
  // still belongs to this function.
  if (file == nullptr) {
    ::close(fd);
    return none;
  }
  return SettingsFile(file, &closeSettingsFile);
}

int readHardwareSettings(std::FILE* file, EngineSettings& settings) {
  std::string token;
  int taken = 0;
  for (const HardwarePair& pair : kHardwarePairs) {
    // The label's text is not compared with anything, but it must be there: a missing one would
    // make the value be read as a label and shift all that follow.
    if (nextToken(file, token) != TokenRead::kToken) break;  // the label
    if (nextToken(file, token) != TokenRead::kToken) break;
    if (!storeHardwareValue(pair, token, settings)) break;
    ++taken;
  }
  // Since rows are taken without gaps, this is also the index of the first row that was not
  // stored.
  return taken;
}

// Fills gSettings from "hw.txt" and writes the result to the diagnosis output. Returns -1 when the
// file can't be opened, with the settings untouched, and 1 otherwise, even if the reading stopped
// early. The heading and time are written in both cases.
int CheckHW() {
  SettingsFile file = GetFilePath("hw.txt");
  platform::diagText("\nDiagnosis information for Penwise system PenwiseHID_V2.2.0.0_Mac.\n");
  std::time_t now = std::time(nullptr);
  char timeText[64] = "";
  // After a failure the buffer's content is not specified, so it is made an empty string again
  // before printing.
  if (::ctime_r(&now, timeText) == nullptr) timeText[0] = '\0';
  platform::diag("\nCurrent system time: %s.", timeText);
  if (!file) return -1;

  int taken = readHardwareSettings(file.get(), gSettings);
  file.reset();
  // Reading stops at the first value it can't take, so that no later value is paired with the
  // wrong field; the later fields keep what they had.
  if (taken < kHardwarePairCount)
    platform::platformLog("hw.txt: %d of %d values read; the rest keep their values", taken,
                          kHardwarePairCount);

  const EngineSettings& s = gSettings;
  platform::diag(
      "\nHW info: R_Start=%d,H=%d,R_Mode=%x BuffThr=%d,Side=%d,dL=%d dR=%d dT=%d dB=%d "
      "BeepOn=%f, DotOn=%d moveThr=%d\n",
      s.rowStart, s.camH, static_cast<unsigned>(s.rowMode), s.BuffThr, s.Side, s.dL, s.dR, s.dT,
      s.dB, static_cast<double>(s.BeepOn), s.DotOn, s.moveThr);
  // bRate and maxOn appear here as stored, after scaling: a 3 in the file for maxOn prints as 150.
  platform::diag("R=%d bwuse=%d maxW=%d PreSet=%d V=%d Side=%d CalAlg=%d maxOn=%d\n", s.bRate,
                 s.bwuse, s.maxW, s.presetCam, s.oem, s.Side, s.SmpAlg, s.maxOn);
  platform::diag("spX=%f,spY=%f, VInfo=%d, Bar=%d\n", static_cast<double>(s.spareX),
                 static_cast<double>(s.spareY), s.VInfo, s.Bar);
  return 1;
}

// Unlike "hw.txt", this file has no labels: four bare decimals in the order TableM, TableN,
// STEP_U, STEP_V. Anything after the fourth is not read. The caller gets either a geometry that
// passed every check or none.
std::optional<TableGeometry> readProductDefinition(std::FILE* file, std::string* whyRejected) {
  int32_t values[4] = {};
  std::string token;
  for (int i = 0; i < 4; ++i) {
    TokenRead read = nextToken(file, token);
    if (read == TokenRead::kEnd) {
      if (whyRejected != nullptr) *whyRejected = "fewer than four numbers";
      return std::nullopt;
    }
    // An overlong token leaves this empty and so is reported like text that is no number; the end
    // of the file has its own reason above.
    std::optional<int32_t> value;
    if (read == TokenRead::kToken) value = toInteger(token, 10);
    if (!value) {
      if (whyRejected != nullptr)
        *whyRejected = "value " + std::to_string(i + 1) + " is not a 32-bit decimal number";
      return std::nullopt;
    }
    values[i] = *value;
  }
  TableGeometry geometry{values[0], values[1], values[2], values[3]};
  if (outOfRange("TableM", geometry.TableM, kMaxTableNodes, whyRejected) ||
      outOfRange("TableN", geometry.TableN, kMaxTableNodes, whyRejected) ||
      outOfRange("STEP_U", geometry.STEP_U, kMaxTableStep, whyRejected) ||
      outOfRange("STEP_V", geometry.STEP_V, kMaxTableStep, whyRejected))
    return std::nullopt;
  // The factors have passed their range checks, so a product is at most 800 × 1000 = 800000. For
  // example, 250 nodes with step 3 reach 750 and pass in both directions, but with step 1 they
  // reach 250 and fail.
  const int64_t reachU = int64_t{geometry.TableM} * geometry.STEP_U;
  const int64_t reachV = int64_t{geometry.TableN} * geometry.STEP_V;
  if (reachU < kMinTableReachU || reachV < kMinTableReachV) {
    if (whyRejected != nullptr)
      *whyRejected = "the tables reach " + std::to_string(reachU) + " x " + std::to_string(reachV) +
                     " camera units, less than " + std::to_string(kMinTableReachU) + " x " +
                     std::to_string(kMinTableReachV);
    return std::nullopt;
  }
  return geometry;
}

// The version matters for types 2 and 0x30 alone: type 2 with version 1 falls through to the last
// line, as does a type still at its default of 0.
TableGeometry unitTableGeometry(int32_t type, int32_t version) {
  if (type == 2 && version == 0) return {250, 250, 3, 3};
  if (type == 0x30 && version == 0) return {250, 250, 4, 3};
  if (type == 0x41) return {338, 500, 3, 1};
  return {338, 350, 3, 2};
}

// Needs HW_Type and HW_Ver in gSettings beforehand, as they choose the fallback. A missing file
// falls back without a message to the user; a rejected one is reported, and tellUser shows the
// same text once per connection.
void DefineTable() {
  std::optional<TableGeometry> geometry;
  if (SettingsFile file = GetFilePath("Product_Def.dat")) {
    std::string why;
    geometry = readProductDefinition(file.get(), &why);
    if (!geometry) {
      platform::diagLine("Product_Def.dat rejected: " + why + "; using the unit-type geometry");
      tellUser("The settings file Product_Def.dat was not used: " + why +
               ". The unit's own table geometry is used instead. Correct or remove the file, "
               "then unplug the unit and plug it in again.");
    }
  }
  // Reached without a geometry both when the file is absent and when it was rejected, so the four
  // fields are set in every case.
  if (!geometry) geometry = unitTableGeometry(gSettings.HW_Type, gSettings.HW_Ver);
  gSettings.TableM = geometry->TableM;
  gSettings.TableN = geometry->TableN;
  gSettings.STEP_U = geometry->STEP_U;
  gSettings.STEP_V = geometry->STEP_V;
  platform::diag("%d/%d  %d/%d", gSettings.TableM, gSettings.TableN, gSettings.STEP_U,
                 gSettings.STEP_V);
}

bool loadUnitProfile() {
  SettingsFile file = GetFilePath(wire::kUnitProfileFile);
  if (!file) return false;
  // A profile is a few kilobytes; anything far larger is not one, and is not read whole.
  constexpr size_t kMostBytes = 64 * 1024;
  // The extra byte tells a file of exactly 65536 bytes, which is accepted, from a longer one,
  // which fills all 65537 and is refused.
  std::string text(kMostBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  std::string why;
  std::optional<wire::UnitProfile> profile;
  // fread returns a short count both at the end of the file and on an error, so the error is
  // looked at first; otherwise a partly read profile would go to the parser.
  if (std::ferror(file.get()))
    why = "it could not be read";
  else if (text.size() > kMostBytes)
    why = "it is larger than " + std::to_string(kMostBytes) + " bytes";
  else
    profile = wire::parseUnitProfile(text, why);
  if (!profile) {
    platform::platformLog("Unit profile %s refused: %s; the built-in profile is used",
                          wire::kUnitProfileFile, why.c_str());
    return false;
  }
  wire::useUnitProfile(*profile);
  platform::platformLog("Unit profile %s in use: vendor %04x, product %04x", wire::kUnitProfileFile,
                        profile->vendorId, profile->productId);
  return true;
}

}  // namespace penwise
