// The shared list of global login items on XDG autostart entries.
#include "platform/shared_login_items.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/application_launch.h"
#include "platform/file_replace.h"
#include "platform/file_url.h"

namespace penwise::platform {

namespace {

// Stores login items as desktop entry files in one folder, one file per item. The file name
// carries a sequence number, so sorting the names gives the order of the list, and appending means
// taking a number above the largest. snapshot lists the folder and parses each file through
// sharedLoginItemOfEntry; insertAtEnd starts from a snapshot, writes the text made by
// desktopEntryText and then removes the entry that it replaces. escapeValue and unescapeValue must
// stay in step, or names and locations would not survive being written and read back.
constexpr std::string_view kEntryPrefix = "penwise-login-item-";
constexpr std::string_view kEntrySuffix = ".desktop";
// The fixed width makes text order equal number order: 0000000009 sorts before 0000000010. The
// "%010llu" in insertAtEnd and the largest sequence below must change together with it.
constexpr size_t kSequenceDigits = 10;
constexpr std::uint64_t kLargestSequence = 9'999'999'999;
// How much of the display name goes into a file name, for a person looking at the folder.
constexpr size_t kMaxNameInFileName = 48;
// An entry is a few lines; anything far larger is not one of ours.
constexpr off_t kMaxEntryBytes = 64 * 1024;

// Something must stand between prefix and suffix, hence the strict size comparison. The "/" is
// refused because remove joins the name to the folder path.
bool isEntryName(std::string_view name) {
  return name.size() > kEntryPrefix.size() + kEntrySuffix.size() &&
         name.starts_with(kEntryPrefix) && name.ends_with(kEntrySuffix) &&
         name.find('/') == std::string_view::npos;
}

// The sequence number of an entry name, 0 for a name that carries none.
std::uint64_t sequenceOf(std::string_view name) {
  // Needs a name that passed isEntryName, since substr throws when the name is shorter than the
  // prefix.
  std::string_view digits = name.substr(kEntryPrefix.size(), kSequenceDigits);
  std::uint64_t sequence = 0;
  auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  // All ten characters must be digits: "penwise-login-item-12-foo.desktop" yields "12-foo.des",
  // where parsing stops at the "-", so the result is 0.
  if (status != std::errc() || end != digits.data() + digits.size()) return 0;
  return sequence;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
    // control characters without this cast.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The escapes of the desktop entry rules for string values; a leading or trailing blank is
// written as "\s" because readers drop blanks around "=" and at the end of a line.
std::string escapeValue(std::string_view text) {
  size_t firstNonBlank = text.find_first_not_of(' ');
  size_t lastNonBlank = text.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only outer blanks are escaped, so " a b" becomes "\sa b"; a text of nothing but blanks
        // has every one escaped.
        out += firstNonBlank == std::string_view::npos || i < firstNonBlank || i > lastNonBlank
                   ? "\\s"
                   : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string unescapeValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\\':
        out.push_back('\\');
        break;
      // An unknown escape keeps its backslash, so "\q" stays "\q".
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

std::string withoutTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Reads the text in one pass, line by line, and takes keys only from the [Desktop Entry] group, so
// a Name in another group is ignored. Missing keys leave the name or location unset and hidden
// false.
SharedLoginItem sharedLoginItemOfEntry(const std::string& entryName, std::string_view text) {
  SharedLoginItem item;
  item.entryName = entryName;
  bool inMainGroup = false;
  bool hiddenSeen = false;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    size_t lineEnd = text.find('\n', lineStart);
    // A last line without a newline ends with the text; lineStart then lies past the end and stops
    // the loop.
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    // Splits at the first "=", so a value may itself contain the sign.
    size_t equals = line.find('=');
    if (!inMainGroup || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // The first occurrence of a key counts; the desktop entry rules allow only one.
    if (key == "Name" && !item.displayName) {
      item.displayName = unescapeValue(value);
    } else if (key == kSharedLoginItemLocationKey && !item.location) {
      item.location = unescapeValue(value);
    } else if (key == kSharedLoginItemHiddenProperty && !hiddenSeen) {
      hiddenSeen = true;
      item.hidden = value == "true";
    }
  }
  return item;
}

namespace {

// The item that the entry `name` in the open folder `folderFd` describes. An entry that cannot
// be read is still an item, one without name or location, so that it does not resolve.
SharedLoginItem readEntry(int folderFd, const std::string& name) {
  // O_NOFOLLOW refuses an entry that is a symbolic link, and O_NONBLOCK keeps a named pipe from
  // stalling the open.
  int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return SharedLoginItem{name, std::nullopt, std::nullopt, false};
  // A file that cannot be read within the limit counts as empty text, which parses to an item
  // without name or location.
  std::string text = readSmallRegularFile(fd, kMaxEntryBytes).value_or(std::string());
  ::close(fd);
  return sharedLoginItemOfEntry(name, text);
}

std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  // A folder that cannot be opened gives the same result as one without entries.
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing))
    if (isEntryName(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  // readdir promises no order; the sort restores the order of the sequence numbers.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Applies three layers in the reverse of the order in which a reader undoes them: quoting,
// doubling of "%" and the escapes for string values. For /opt/$x quoting gives "/opt/\$x", and the
// last layer doubles the backslash to give "/opt/\\$x".
std::string desktopExecArgument(std::string_view program) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  if (program.find_first_of(kReserved) == std::string_view::npos) {
    argument = program;
  } else {
    argument.push_back('"');
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument.push_back('\\');
      argument.push_back(c);
    }
    argument.push_back('"');
  }
  std::string fieldCodesEscaped;
  for (char c : argument) {
    fieldCodesEscaped.push_back(c);
    if (c == '%') fieldCodesEscaped.push_back('%');
  }
  return escapeValue(fieldCodesEscaped);
}

std::string desktopEntryText(std::string_view displayName, std::string_view location, bool hidden) {
  std::optional<std::string> path = pathFromFileUrl(location);
  std::string program = programOfApplication(path ? *path : std::string());
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + escapeValue(displayName) + "\n";
  text += "Exec=" + desktopExecArgument(program) + "\n";
  // Reading an entry back takes the location from this key; the Exec line is not parsed.
  text += std::string(kSharedLoginItemLocationKey) + "=" + escapeValue(location) + "\n";
  text += std::string(kSharedLoginItemHiddenProperty) + "=" + (hidden ? "true" : "false") + "\n";
  return text;
}

std::string SharedLoginItemList::globalFolder() {
  const char* folder = std::getenv("PENWISE_AUTOSTART_DIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/etc/xdg/autostart";
}

std::optional<SharedLoginItemList> SharedLoginItemList::open(std::string folder) {
  if (folder.empty()) return std::nullopt;
  struct stat status {};
  // Only an existing path that is not a folder is refused. A missing folder is accepted, and
  // snapshot returns no items while it is absent.
  if (::stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) return std::nullopt;
  return SharedLoginItemList(std::move(folder));
}

std::vector<SharedLoginItem> SharedLoginItemList::snapshot() const {
  std::vector<SharedLoginItem> items;
  int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return items;
  for (const std::string& name : entryNames(folder_)) items.push_back(readEntry(folderFd, name));
  ::close(folderFd);
  return items;
}

std::optional<std::string> SharedLoginItemList::resolve(const SharedLoginItem& item) const {
  if (!item.location) return std::nullopt;
  std::optional<std::string> path = pathFromFileUrl(*item.location);
  if (!path) return std::nullopt;
  // A trailing slash only spells the kind of the location; a file spelled so is still there.
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0) return std::nullopt;
  // Whether the location is a folder comes from the disk, not from the stored spelling.
  return fileUrlFromPath(*path, S_ISDIR(status.st_mode));
}

std::optional<SharedLoginItem> SharedLoginItemList::insertAtEnd(std::string_view displayName,
                                                                std::string_view location,
                                                                bool hidden) {
  std::optional<std::string> path = pathFromFileUrl(location);
  // The decoded path is checked rather than the URL, because the Exec line is built from it.
  if (!path || hasControlCharacter(displayName) || hasControlCharacter(*path)) return std::nullopt;

  std::vector<SharedLoginItem> items = snapshot();
  std::uint64_t sequence = 0;
  // An empty list starts at 1, and gaps are not filled: with entries 3 and 7 the new one gets 8.
  for (const auto& item : items) sequence = std::max(sequence, sequenceOf(item.entryName));
  // One more than the largest sequence would need eleven digits and break the sorting by name.
  if (++sequence > kLargestSequence) return std::nullopt;
  // Looks for an entry with the same location, ignoring trailing slashes, so that inserting it
  // again moves it to the end.
  auto moved = std::find_if(items.begin(), items.end(), [&](const SharedLoginItem& item) {
    return item.location &&
           withoutTrailingSlashes(*item.location) == withoutTrailingSlashes(location);
  });

  char number[kSequenceDigits + 1];
  std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(sequence));
  std::string name = std::string(kEntryPrefix) + number + "-";
  // Works on bytes, so a two-byte UTF-8 letter becomes "__". A "/" is replaced as well, which
  // keeps the file in the folder; the full name is in the entry's text.
  for (char c : displayName.substr(0, kMaxNameInFileName)) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    name.push_back(plain ? c : '_');
  }
  name += kEntrySuffix;

  if (!replaceFile(folder_ + "/" + name, desktopEntryText(displayName, location, hidden)))
    return std::nullopt;
  // Removed only after the new entry is written, so a failed write leaves the old one in place.
  // The new sequence number is larger, so the two file names differ.
  if (moved != items.end()) remove(*moved);
  return SharedLoginItem{name, std::string(displayName), std::string(location), hidden};
}

bool SharedLoginItemList::remove(const SharedLoginItem& item) {
  // Keeps the unlink to files named like our entries, whatever name the item carries.
  if (!isEntryName(item.entryName)) return false;
  return ::unlink((folder_ + "/" + item.entryName).c_str()) == 0;
}

}  // namespace penwise::platform
