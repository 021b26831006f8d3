// Scanning /proc for processes by their executable path.
#include "uninstaller/running_applications.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace penwise::uninstaller {

namespace {

// The first word of /proc/<pid>/cmdline: the program path the process was started with.
std::string startedAs(const std::string& folder) {
  int fd = ::open((folder + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return {};
  buffer[got] = '\0';
  return buffer;
}

}  // namespace

std::vector<pid_t> processesRunning(std::string_view path, std::optional<uid_t> ownerUid,
                                    bool byCommandLine) {
  std::vector<pid_t> found;
  if (path.empty()) return found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  pid_t self = ::getpid();
  std::string target(4096, '\0');
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string folder = std::string("/proc/") + entry->d_name;
    ssize_t length = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
    if (length < 0 && (errno == EACCES || errno == EPERM) && byCommandLine) {
      if (startedAs(folder) != path) continue;
    } else {
      if (length <= 0 || static_cast<size_t>(length) >= target.size()) continue;
      // A replaced executable reads as "<path> (deleted)" and so never equals a path.
      if (std::string_view(target.data(), static_cast<size_t>(length)) != path) continue;
    }
    if (ownerUid) {
      struct stat status {};
      // /proc/<pid> belongs to the user the process runs as.
      if (::stat(folder.c_str(), &status) != 0 || status.st_uid != *ownerUid) continue;
    }
    found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

bool isExecuted(std::string_view path) {
  return !processesRunning(path, std::nullopt, true).empty();
}

void quiteApp(std::string_view path) {
  for (pid_t pid : processesRunning(path)) ::kill(pid, SIGTERM);
}

}  // namespace penwise::uninstaller
