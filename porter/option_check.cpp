// Finding, reading and removing the installer's option file.
#include "porter/option_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/log.h"

namespace penwise::porter {

namespace {

// A removed folder is emptied entry by entry; a tree deeper than this is left where it is
// rather than risk running out of stack or descriptors on a tree built to be deep.
constexpr int kMaxRemovalDepth = 64;

bool isOwnedByTrustedUser(const struct stat& status) {
  return status.st_uid == 0 || status.st_uid == ::getuid() || status.st_uid == ::geteuid();
}

std::vector<std::string> optionEntryNames(DIR* listing) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(kOptionFilePrefix)) names.emplace_back(name);
  }
  return names;
}

// The entries of the folder open as `folderFd`, other than "." and "..".
std::vector<std::string> entriesOf(int folderFd) {
  std::vector<std::string> names;
  int listingFd = ::dup(folderFd);
  if (listingFd < 0) return names;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes the entry `name` of the folder open as `parentFd`: a link or file as itself, a folder
// with everything in it. Every folder is opened without following a link, relative to its
// parent's descriptor, so a link swapped in on the way is never entered.
void removeEntry(int parentFd, const std::string& name, int depth) {
  struct stat status {};
  if (::fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlinkat(parentFd, name.c_str(), 0);
    return;
  }
  if (depth >= kMaxRemovalDepth) return;
  int folderFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return;
  for (const std::string& child : entriesOf(folderFd)) removeEntry(folderFd, child, depth + 1);
  ::close(folderFd);
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

std::optional<std::string> readWhole(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::string OptionCheck::defaultFolder() {
  const char* folder = std::getenv("PENWISE_OPTION_DIR");
  if (folder != nullptr && *folder != '\0') return folder;
  return "/tmp";
}

OptionCheck::OptionCheck(std::string folder) : folder_(std::move(folder)) {}

std::optional<std::string> OptionCheck::createSettingFilePath() const {
  DIR* listing = ::opendir(folder_.c_str());
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> path;
  for (const std::string& name : optionEntryNames(listing)) {
    std::string candidate = folder_ + "/" + name;
    struct stat status {};
    if (::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      platform::platformLog("porter: passing over %s: it is a symbolic link", candidate.c_str());
      continue;
    }
    if (!isOwnedByTrustedUser(status)) {
      platform::platformLog("porter: passing over %s: its owner %u is neither root nor uid %u",
                            candidate.c_str(), static_cast<unsigned>(status.st_uid),
                            static_cast<unsigned>(::getuid()));
      continue;
    }
    path = candidate;
    break;
  }
  ::closedir(listing);
  return path;
}

tag_OptionData OptionCheck::checkOptionData() const {
  std::optional<std::string> path = createSettingFilePath();
  if (!path) return {};
  // The entry was checked by name; the descriptor is checked again, so that an entry swapped
  // since then is not read.
  int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  std::optional<std::string> text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && isOwnedByTrustedUser(status))
    text = readWhole(fd);
  ::close(fd);
  if (!text) return {};
  return parseOptionText(*text);
}

void OptionCheck::removeOptionFile() const {
  int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return;
  for (const std::string& name : entriesOf(folderFd))
    if (std::string_view(name).starts_with(kOptionFilePrefix)) removeEntry(folderFd, name, 0);
  ::close(folderFd);
}

tag_OptionData parseOptionText(std::string_view text) {
  tag_OptionData options;
  size_t lineStart = 0;
  while (lineStart < text.size()) {
    // A line ends after "\n", "\r\n" or a lone "\r", and includes its ending.
    size_t lineEnd = text.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) {
      lineEnd = text.size();
    } else {
      lineEnd += text.compare(lineEnd, 2, "\r\n") == 0 ? 2 : 1;
    }
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd;

    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    char first = equals + 1 < line.size() ? line[equals + 1] : '\0';
    std::int32_t value = first >= '0' && first <= '9' ? first - '0' : 0;
    if (key == "RegisterStartup") options.registerStartup = value;
    if (key == "DoStart") options.doStart = value;
  }
  return options;
}

}  // namespace penwise::porter
