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
// An option file holds two short lines; anything much larger is not one and is not read.
constexpr size_t kMaxOptionFileBytes = 4096;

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
  // Only what porter would read is its to remove: another user's entry, at any depth, is that
  // user's, however it is named.
  if (!isOwnedByTrustedUser(status)) {
    platform::platformLog("porter: leaving %s in place: its owner %u is neither root nor uid %u",
                          name.c_str(), static_cast<unsigned>(status.st_uid),
                          static_cast<unsigned>(::getuid()));
    return;
  }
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

// The whole file, when it is no larger than an option file can be; one byte past the limit is
// the most ever read, however large the file is or grows.
std::optional<std::string> readBounded(int fd) {
  std::string text(kMaxOptionFileBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxOptionFileBytes) return std::nullopt;
  text.resize(got);
  return text;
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
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && isOwnedByTrustedUser(status)) {
    if (status.st_size <= static_cast<off_t>(kMaxOptionFileBytes)) text = readBounded(fd);
    if (!text)
      platform::platformLog("porter: passing over %s: it is larger than an option file can be",
                            path->c_str());
  }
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
