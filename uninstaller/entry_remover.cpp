// Carrying out the removal entries: paths, links, the remove tool and its output lines.
#include "uninstaller/entry_remover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/bundle.h"
#include "platform/log.h"
#include "uninstaller/uninstall_info.h"

namespace penwise::uninstaller {

namespace {

constexpr size_t kReadPiece = 32;

// One word in the shell's quoting as GNU's quoting style "shell-escape-always" writes it:
// '...' literally, "..." with backslash escapes, $'...' with C escapes, and a backslash before
// a single character. None when `text` is not one such word.
std::optional<std::string> unquoteShellWord(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i++];
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '\'') {
      i += 2;
      while (i < text.size() && text[i] != '\'') {
        if (text[i] != '\\') {
          out += text[i++];
          continue;
        }
        if (++i >= text.size()) return std::nullopt;
        char e = text[i++];
        switch (e) {
          case 'a':
            out += '\a';
            break;
          case 'b':
            out += '\b';
            break;
          case 'e':
            out += '\x1b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'v':
            out += '\v';
            break;
          default:
            if (octal(e)) {
              int value = e - '0';
              for (int digits = 1; digits < 3 && i < text.size() && octal(text[i]); ++digits)
                value = value * 8 + (text[i++] - '0');
              out += static_cast<char>(value & 0xFF);
            } else {
              out += e;
            }
        }
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (c == '\\' && i + 1 < text.size()) {
      out += text[i + 1];
      i += 2;
    } else if (c == ' ' || c == '\t') {
      return std::nullopt;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Only a path that is really not there is missing: one that this process may not look at is
// left to the remove tool. A link is there as itself, whether or not its target is.
bool pathExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The path with single slashes and none at the end: a trailing slash would make the remove
// tool take a link to a folder for the folder and empty it; without it, a link is removed as
// the link. None when a component is "." or "..": what such a path names depends on the links
// on its way, and a script has no need of them.
std::optional<std::string> plainPath(std::string_view path) {
  std::vector<std::string_view> components;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = std::min(path.find('/', at), path.size());
    std::string_view component = path.substr(at, slash - at);
    at = slash + 1;
    if (component.empty()) continue;
    if (component == "." || component == "..") return std::nullopt;
    components.push_back(component);
  }
  if (components.empty()) return std::string("/");
  std::string plain;
  for (std::string_view component : components) plain.append("/").append(component);
  return plain;
}

std::optional<std::string> realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

bool isWithin(std::string_view path, std::string_view folder) {
  if (folder == "/") return true;
  return path == folder ||
         (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Whether `path`, named below the product folder, leads out of it through a link (or a "..")
// on the way. Links outside the product folder are the system's own (such as /bin on a merged
// /usr) and are not judged. A path whose folder does not exist is left to the existence test.
bool leavesProductFolder(const std::string& path, const std::string& productFolder) {
  if (productFolder.empty() || path == productFolder || !isWithin(path, productFolder))
    return false;
  std::string folder = path.substr(0, path.rfind('/'));
  std::optional<std::string> realFolder = realPath(folder.empty() ? "/" : folder);
  if (!realFolder) return false;
  std::optional<std::string> realProduct = realPath(productFolder);
  return !realProduct || !isWithin(*realFolder, *realProduct);
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::string helperPath() {
  return platform::bundlePath() + "/bin/" + kHelperName;
}

std::string packageTool() {
  // Run with privileges: only an absolute path is taken, never one looked up or relative to
  // wherever the tool happens to start.
  const char* setting = std::getenv("PENWISE_PACKAGE_TOOL");
  if (setting != nullptr && setting[0] == '/') return setting;
  return "/usr/bin/dpkg";
}

std::string pathOfRemoveToolLine(std::string_view line) {
  for (std::string_view prefix : {"removed directory ", "removed "}) {
    if (!line.starts_with(prefix)) continue;
    // A name with a line feed or another control character keeps the tool's quoting: written
    // out plain, it would make lines of its own in quiet mode's output.
    std::optional<std::string> path = unquoteShellWord(line.substr(prefix.size()));
    if (path && !hasControlCharacter(*path)) return *path;
  }
  return std::string(line);
}

EntryRemover::EntryRemover(std::vector<std::string> bundleComponents, LineSink onLine)
    : bundleComponents_(std::move(bundleComponents)), onLine_(std::move(onLine)) {}

bool EntryRemover::deleteFile(std::string_view entry) {
  constexpr size_t kKindLength = 5;
  if (entry.starts_with("DBDL=")) {
    removeDatabase(std::string(entry.substr(kKindLength)));
    return true;
  }
  bool safe = entry.starts_with("SDEL=");
  bool missingAllowed = entry.starts_with("EDEL=");
  if (!safe && !missingAllowed && !entry.starts_with("FDEL=")) return false;
  std::optional<std::string> path = resolveScriptPath(entry.substr(kKindLength), bundleComponents_);
  if (path) {
    std::optional<std::string> plain = plainPath(*path);
    if (!plain || leavesProductFolder(*plain, productFolder(bundleComponents_))) {
      platform::platformLog("not removing %s: it leads out of the product folder", path->c_str());
      return false;
    }
    path = plain;
  }
  if (!path || !pathExists(*path)) return missingAllowed;
  if (safe && !isRemoval(*path)) return false;
  return removeItem(*path);
}

bool EntryRemover::isRemoval(const std::string& path) const {
  // A link is listed as what it is, never as the folder it leads to.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  DIR* folder = fd < 0 ? nullptr : ::fdopendir(fd);
  if (folder == nullptr) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    // Only something that is not a folder has no entries; a folder that cannot be listed may
    // hold anything, and a safe delete must not remove what it cannot see.
    return error == ENOTDIR || error == ELOOP;
  }
  int entries = 0;
  bool onlyDsStore = true;
  while (dirent* entry = ::readdir(folder)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    ++entries;
    if (name != ".DS_Store") onlyDsStore = false;
  }
  ::closedir(folder);
  return entries == 0 || (entries == 1 && onlyDsStore);
}

bool EntryRemover::removeItem(const std::string& path) {
  ++toolsStarted_;
  std::optional<StartedTool> tool = startTool({kRemoveTool, "-rv", path}, true);
  if (!tool) return false;
  readpipe(tool->outputFd);
  ::close(tool->outputFd);
  // A path the tool could not remove fails its entry, so that the run's result says so.
  return toolSucceeded(waitForTool(tool->pid));
}

bool EntryRemover::removeDatabase(const std::string& identifier) {
  // An identifier that the tool would read as an option of its own is no package.
  if (identifier.empty() || identifier[0] == '-') return true;
  ++toolsStarted_;
  std::optional<StartedTool> tool = startTool({packageTool(), "--purge", identifier}, false);
  // The package tool's outcome does not count; it is waited for so that it does not remove
  // files under the remove tool of the next entries and make them fail by chance.
  if (tool) waitForTool(tool->pid);
  return true;
}

void EntryRemover::readpipe(int fd) {
  std::string line;
  char piece[kReadPiece];
  while (true) {
    ssize_t got = ::read(fd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (piece[i] == '\n') {
        reportLine(line);
        line.clear();
      } else if (line.size() < kMaxOutputLine) {
        line += piece[i];
      }
    }
  }
  // A last line without a line feed is not reported: rm ends every line it writes.
}

void EntryRemover::reportLine(const std::string& line) {
  if (onLine_) onLine_(pathOfRemoveToolLine(line));
}

}  // namespace penwise::uninstaller
