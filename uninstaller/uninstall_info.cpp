// Reading the uninstall script: decoding, lines, trimming, sections, keys and path arguments.
#include "uninstaller/uninstall_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/bundle.h"
#include "platform/json.h"

namespace penwise::uninstaller {

namespace {

// Unicode's format characters (category Cf, Unicode 15), as ranges of code points.
struct CodeRange {
  // Both ends belong to the range; a single character has the same value twice.
  char32_t first;
  char32_t last;
};
constexpr CodeRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isControlOrFormat(char32_t c) {
  // The C0 controls, DEL and the C1 controls. Tab (0x09) is among them, but the blank (0x20) is
  // not, so blanks at the ends of a line survive trimming.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  for (const CodeRange& range : kFormatCharacters)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

// Bytes after the first in a UTF-8 sequence have the bit form 10xxxxxx.
bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The code point that starts at `at` in valid UTF-8, and its length.
char32_t decodeAt(std::string_view text, size_t at, size_t* length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  // The lead byte alone tells the length. This holds only for valid text: a stray continuation
  // byte would be taken as the start of a two-byte sequence.
  size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // Cut-off text (which the callers' validation rules out) reads as one replacement character
  // rather than past its end.
  if (count > text.size() - at) {
    *length = text.size() - at;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. For E2 80 A6 that leaves 2, then 0x80 after the second byte and 0x2026 after the third.
  char32_t c = lead & (0x7F >> count);
  for (size_t i = 1; i < count; ++i) c = (c << 6) | (byte(i) & 0x3F);
  *length = count;
  return c;
}

// Shortens the view from both ends by whole code points, never by single bytes, so what remains is
// still valid UTF-8. A byte order mark before the first header goes this way, which lets that
// header be recognised.
std::string_view trimControlAndFormat(std::string_view line) {
  size_t length = 0;
  while (!line.empty() && isControlOrFormat(decodeAt(line, 0, &length))) line.remove_prefix(length);
  while (!line.empty()) {
    // Steps back from the last byte over continuation bytes to the lead byte, since decoding has
    // to begin there.
    size_t start = line.size() - 1;
    while (start > 0 && isContinuation(static_cast<unsigned char>(line[start]))) --start;
    if (!isControlOrFormat(decodeAt(line, start, &length))) break;
    line.remove_suffix(line.size() - start);
  }
  return line;
}

// The next line of `text` from `at` without its terminator; `at` moves past the terminator.
// Line feed, carriage return, both together, and the line and paragraph separators end a line.
std::string_view nextLine(std::string_view text, size_t& at) {
  size_t start = at;
  while (at < text.size()) {
    char c = text[at];
    if (c == '\n') {
      ++at;
      return text.substr(start, at - 1 - start);
    }
    if (c == '\r') {
      size_t end = at++;
      // Takes both characters as one terminator; otherwise "a\r\nb" would give an empty line
      // between "a" and "b".
      if (at < text.size() && text[at] == '\n') ++at;
      return text.substr(start, end - start);
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (static_cast<unsigned char>(c) == 0xE2 && at + 2 < text.size() &&
        static_cast<unsigned char>(text[at + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[at + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
      size_t end = at;
      at += 3;
      return text.substr(start, end - start);
    }
    ++at;
  }
  // The last line may lack a terminator. Here `at` equals the text's size, which ends the caller's
  // loop.
  return text.substr(start);
}

}  // namespace

std::string resourceFolder() {
  return platform::bundlePath() + "/Resources";
}

// One pass that switches collecting on and off at each header. If a section name occurs twice, the
// lines of both bodies are joined in file order, and blank lines inside a body are kept as empty
// strings.
ScriptLines createDelFilesFromStrings(std::string_view strings, std::string_view section) {
  ScriptLines lines;
  bool inSection = false;
  size_t at = 0;
  while (at < strings.size()) {
    std::string_view line = trimControlAndFormat(nextLine(strings, at));
    // The size test comes first because front() and back() must not be called on an empty line.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Any header with another name ends the section; names are compared exactly, including case.
      inSection = line.substr(1, line.size() - 2) == section;
      continue;
    }
    if (inSection) {
      // Room for a usual script; a longer section simply grows.
      if (lines.empty()) lines.reserve(128);
      lines.emplace_back(line);
    }
  }
  return lines;
}

std::optional<std::string> scriptTextOfBytes(std::string_view bytes) {
  size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

const char* describeScriptProblem(ScriptProblem problem) {
  switch (problem) {
    case ScriptProblem::kNone:
      return "read";
    case ScriptProblem::kMissing:
      return "it is missing";
    case ScriptProblem::kNotAFile:
      return "it is not a regular file";
    case ScriptProblem::kUnreadable:
      return "it cannot be read";
    case ScriptProblem::kTooLarge:
      return "it is larger than a script can be";
    case ScriptProblem::kNotUtf8:
      return "it is not UTF-8 text";
  }
  return "it cannot be read";
}

namespace {

// The script's bytes, read through one descriptor that is checked before it is read from: a
// folder, a device such as /dev/zero behind a link, or a FIFO is refused, and no more than one
// byte past the limit is ever read, however the file grows meanwhile.
ScriptProblem readScriptBytes(const std::string& path, std::string* bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? ScriptProblem::kMissing
                                               : ScriptProblem::kUnreadable;
  struct stat status {};
  ScriptProblem problem = ScriptProblem::kNone;
  if (::fstat(fd, &status) != 0) {
    problem = ScriptProblem::kUnreadable;
  } else if (!S_ISREG(status.st_mode)) {
    problem = ScriptProblem::kNotAFile;
  } else if (status.st_size > static_cast<off_t>(kMaxScriptBytes)) {
    problem = ScriptProblem::kTooLarge;
  } else {
    // One byte more than the limit tells a file that grew after the size check from one that just
    // fits: 1048576 bytes read are accepted, 1048577 are too many.
    bytes->assign(kMaxScriptBytes + 1, '\0');
    size_t got = 0;
    while (got < bytes->size()) {
      ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      // A signal that interrupts the read is no failure, so the same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = ScriptProblem::kUnreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
    if (problem == ScriptProblem::kNone && got > kMaxScriptBytes)
      problem = ScriptProblem::kTooLarge;
  }
  ::close(fd);
  // A failure partway leaves bytes already read in the buffer; clearing them keeps a partial
  // script from reaching the caller.
  if (problem != ScriptProblem::kNone) bytes->clear();
  return problem;
}

}  // namespace

ScriptProblem readScriptSection(std::string_view section, ScriptLines* lines) {
  lines->clear();
  std::string bytes;
  ScriptProblem problem =
      readScriptBytes(resourceFolder() + "/" + std::string(kUninstallInfoFileName), &bytes);
  if (problem != ScriptProblem::kNone) return problem;
  std::optional<std::string> text = scriptTextOfBytes(bytes);
  if (!text) return ScriptProblem::kNotUtf8;
  *lines = createDelFilesFromStrings(*text, section);
  return ScriptProblem::kNone;
}

// An empty result can mean an unreadable script, a missing section or one without lines. Callers
// that must tell these apart need readScriptSection.
ScriptLines createDelFilesFromInfoFile(std::string_view section) {
  ScriptLines lines;
  readScriptSection(section, &lines);
  return lines;
}

ScriptLines createAppInfo() {
  return createDelFilesFromInfoFile("AppInfo");
}

ScriptLines createDelFiles() {
  return createDelFilesFromInfoFile("DeleteFiles");
}

// A plain prefix test: without its "=", the key "Name" would also match "NameX=1" and give "X=1".
// A line that holds just the key gives an empty string, which differs from none.
std::optional<std::string> getValueForKey(std::string_view key, const ScriptLines& lines) {
  for (const std::string& line : lines)
    if (std::string_view(line).starts_with(key)) return line.substr(key.size());
  return std::nullopt;
}

std::vector<std::string> splitBundlePath(std::string_view bundlePath) {
  std::vector<std::string> components;
  size_t start = 0;
  while (true) {
    size_t slash = bundlePath.find('/', start);
    if (slash == std::string_view::npos) {
      // The part after the last slash is added even when empty, so "/a/" gives "", "a", "" and an
      // empty path gives one empty component.
      components.emplace_back(bundlePath.substr(start));
      return components;
    }
    components.emplace_back(bundlePath.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string productFolder(const std::vector<std::string>& bundleComponents) {
  // Resolving "./" gives the folder with a trailing slash, "/opt/penwise/" for a bundle at
  // "/opt/penwise/uninstaller"; the slash is then cut off.
  std::optional<std::string> folder = resolveScriptPath("./", bundleComponents);
  if (!folder) return {};
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  return *folder;
}

std::optional<std::string> resolveScriptPath(std::string_view argument,
                                             const std::vector<std::string>& bundleComponents) {
  std::string_view rest = argument;
  bool relative = false;
  if (rest.starts_with("./")) {
    // With "./" removed, any "../" that follows is still counted below, so "./../x" and "../x"
    // mean the same.
    rest.remove_prefix(2);
    relative = true;
  } else if (rest.starts_with("../")) {
    relative = true;
  }
  if (!relative) {
    if (!argument.starts_with("/")) return std::nullopt;
    return std::string(argument);
  }
  std::int64_t climbs = 0;
  while (rest.starts_with("../")) {
    rest.remove_prefix(3);
    ++climbs;
  }
  // The extra one drops the bundle's own name. With "", "opt", "penwise", "uninstaller", "../x"
  // keeps 4 - 1 - 1 = 2 components and gives "/opt/x", while three climbs keep 0 and give none.
  // Signed arithmetic lets excess climbs go negative instead of wrapping to a huge count.
  std::int64_t kept = static_cast<std::int64_t>(bundleComponents.size()) - climbs - 1;
  if (kept <= 0) return std::nullopt;
  std::string path;
  for (std::int64_t i = 0; i < kept; ++i) path += bundleComponents[static_cast<size_t>(i)] + "/";
  path += rest;
  // An absolute bundle path has an empty first component, which supplies the leading slash;
  // components of a relative bundle path fail here.
  if (!path.starts_with("/")) return std::nullopt;
  return path;
}

}  // namespace penwise::uninstaller
