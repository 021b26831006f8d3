// libFuzzer entry point for the uninstall script reader, whose lines say what root removes: a
// file's bytes are taken exactly when they are UTF-8 up to the first zero byte, every line the
// text yields is itself again when written back as a script, and a path argument resolves only
// to an absolute path that the climbing rule of "./" and "../" gives. The file is read into a
// buffer of the largest script's size, a megabyte filled on every read, and then goes through
// the same two steps as here; reading it on every input would make the fuzzer a hundred times
// slower for a read that the reader's tests cover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/uninstall_info.h"

using namespace penwise::uninstaller;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Well-formed UTF-8 by the standard's table of byte sequences, checked here byte by byte.
bool wellFormedUtf8(std::string_view text) {
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  auto inRange = [&](size_t k, unsigned char low, unsigned char high) {
    return k < text.size() && at(k) >= low && at(k) <= high;
  };
  while (i < text.size()) {
    unsigned char lead = at(i);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the byte after the lead
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (length > 1 && !inRange(i + 1, low, high)) return false;
    for (size_t k = 2; k < length; ++k)
      if (!inRange(i + k, 0x80, 0xBF)) return false;
    i += length;
  }
  return true;
}

// The lines of one section, and that writing them back as a script of that section alone gives
// them again: no line holds a line end, is a section header, or has anything left to trim.
void checkSection(const std::string& text, std::string_view section) {
  ScriptLines lines = createDelFilesFromStrings(text, section);
  std::string rewritten = "[" + std::string(section) + "]\n";
  for (const std::string& line : lines) {
    check(wellFormedUtf8(line));
    check(text.find(line) != std::string::npos);
    rewritten += line + "\n";
  }
  check(createDelFilesFromStrings(rewritten, section) == lines);

  // The first line that begins with a key gives the rest of it, and no earlier line has it.
  for (std::string_view key : {"STOP=", "QUIT=", "DOCK=", "GLOG="}) {
    std::optional<std::string> value = getValueForKey(key, lines);
    size_t first = 0;
    while (first < lines.size() && !std::string_view(lines[first]).starts_with(key)) ++first;
    check(value.has_value() == (first < lines.size()));
    if (value) check(std::string(key) + *value == lines[first]);
  }
}

// A removal entry's path argument next to the uninstaller in /opt/penwise/uninstaller: an
// absolute path stands as it is; "./" names the product folder /opt/penwise, each "../" after it
// one folder higher, up to the root; climbing higher or anything else names no path.
void checkPathArgument(std::string_view argument) {
  static const std::vector<std::string> bundle = splitBundlePath("/opt/penwise/uninstaller");
  std::optional<std::string> path = resolveScriptPath(argument, bundle);
  if (argument.starts_with("/")) {
    check(path == std::string(argument));
    return;
  }
  std::string_view rest = argument;
  if (rest.starts_with("./"))
    rest.remove_prefix(2);
  else if (!rest.starts_with("../")) {
    check(!path);
    return;
  }
  int climbs = 0;
  while (rest.starts_with("../")) {
    rest.remove_prefix(3);
    ++climbs;
  }
  static const char* const kFolders[] = {"/opt/penwise/", "/opt/", "/"};
  if (climbs >= 3) {
    check(!path);
    return;
  }
  check(path == kFolders[climbs] + std::string(rest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Bytes that are no text at all still split into lines without a read past them.
  for (const std::string& line : createDelFilesFromStrings(bytes, "DeleteFiles"))
    check(line.find_first_of("\r\n") == std::string::npos);

  std::string_view beforeZero = bytes.substr(0, bytes.find('\0'));
  std::optional<std::string> text = scriptTextOfBytes(bytes);
  check(text.has_value() == wellFormedUtf8(beforeZero));

  if (!text) return 0;
  check(*text == beforeZero);

  checkSection(*text, "AppInfo");
  checkSection(*text, "DeleteFiles");
  for (const std::string& entry : createDelFilesFromStrings(*text, "DeleteFiles"))
    if (entry.size() >= 5) checkPathArgument(std::string_view(entry).substr(5));

  return 0;
}
