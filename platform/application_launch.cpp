// Starting applications detached.
#include "platform/application_launch.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

extern char** environ;

namespace penwise::platform {

std::string programOfApplication(std::string_view location) {
  std::string path(location);
  struct stat status {};
  // Anything but an existing folder, a missing path included, comes back unchanged and is left for
  // the spawn to accept or refuse.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return path;

  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The root becomes an empty prefix, giving "/bin" and not "//bin"; "/opt/penwise/driver/" has
  // lost its slash by now and gives "/opt/penwise/driver/bin".
  std::string bin = (path == "/" ? std::string() : path) + "/bin";
  DIR* folder = ::opendir(bin.c_str());
  if (folder == nullptr) return std::string(location);
  std::string program;
  int programs = 0;
  while (const dirent* entry = ::readdir(folder)) {
    std::string candidate = bin + "/" + entry->d_name;
    struct stat candidateStatus {};
    // stat follows links, so a link to an executable file counts as a program, while "." and ".."
    // drop out as folders.
    if (::stat(candidate.c_str(), &candidateStatus) != 0 || !S_ISREG(candidateStatus.st_mode) ||
        (candidateStatus.st_mode & 0111) == 0)
      continue;
    program = candidate;
    ++programs;
  }
  ::closedir(folder);
  // program holds the last match, which is meaningful only when the count is exactly one.
  return programs == 1 ? program : std::string(location);
}

bool launchApplication(std::string_view location) {
  std::string program = programOfApplication(location);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The application must outlive this program and not inherit what it has blocked or ignored.
  sigset_t none, defaults;
  sigemptyset(&none);
  // Signals go back to their default action in the child, because an ignored signal would stay
  // ignored across exec.
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so zero means started; errno is not consulted.
  int failure = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failure == 0;
}

}  // namespace penwise::platform
