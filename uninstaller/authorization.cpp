// Starting tools with posix_spawn, and the privileged helper directly as root or through pkexec.
#include "uninstaller/authorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Starts child processes with posix_spawn and turns their wait statuses into answers. startTool
// sets up pipes, environment and argument pointers and hands back the pid with this process's pipe
// ends. The caller uses and closes those ends, then passes the pid to waitForTool and the status
// to toolSucceeded or authorizationStatusOfExit. Authorization only decides whether the helper is
// argv[0] itself or an argument to pkexec.
extern char** environ;

namespace penwise::uninstaller {

namespace {

// Looked up on PATH: the user's own pkexec, which polkit's setuid program is, or a stand-in in
// tests.
constexpr const char* kPkexec = "pkexec";

// This process's environment with LC_ALL=C and without LANGUAGE, which would override it for
// message texts. pkexec passes LC_ALL on to the tool it starts.
std::vector<std::string> toolEnvironment() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with("LC_ALL=") || text.starts_with("LANGUAGE=")) continue;
    variables.emplace_back(text);
  }
  variables.emplace_back("LC_ALL=C");
  return variables;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the spawn call
// returns. The null at the end marks where the list stops.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeBoth(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

}  // namespace

std::optional<StartedTool> startTool(std::vector<std::string> argv, bool wantOutput, bool wantInput,
                                     bool searchPath) {
  if (argv.empty()) return std::nullopt;
  int outFds[2] = {-1, -1};
  int inFds[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the started tool; the copies dup2 puts on
  // descriptors 0 and 1 lack the flag and stay open. A tool that inherited the write end of its
  // own input would never see that input end.
  if (wantOutput && ::pipe2(outFds, O_CLOEXEC) != 0) return std::nullopt;
  if (wantInput && ::pipe2(inFds, O_CLOEXEC) != 0) {
    closeBoth(outFds);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (wantInput)
    posix_spawn_file_actions_adddup2(&actions, inFds[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (wantOutput)
    posix_spawn_file_actions_adddup2(&actions, outFds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<std::string> environment = toolEnvironment();
  std::vector<char*> argPointers = pointersOf(argv);
  std::vector<char*> envPointers = pointersOf(environment);
  pid_t pid = -1;
  int error = searchPath ? ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr,
                                          argPointers.data(), envPointers.data())
                         : ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr,
                                         argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed whether or not the start succeeded: while this process held the
  // write end, reading outFds[0] would never reach end of file.
  if (outFds[1] >= 0) ::close(outFds[1]);
  if (inFds[0] >= 0) ::close(inFds[0]);
  if (error != 0) {
    if (outFds[0] >= 0) ::close(outFds[0]);
    if (inFds[1] >= 0) ::close(inFds[1]);
    return std::nullopt;
  }
  return StartedTool{pid, outFds[0], inFds[1]};
}

AuthorizationStatus authorizationStatusOfExit(int waitStatus) {
  // On Linux an exit with 126 arrives as wait status 32256 (126 * 256) and gives kDismissed, while
  // a tool killed by signal 9 has no exit status and gives kFailed.
  if (waitStatus < 0 || !WIFEXITED(waitStatus)) return AuthorizationStatus::kFailed;
  switch (WEXITSTATUS(waitStatus)) {
    case 0:
      return AuthorizationStatus::kGranted;
    case 126:
      return AuthorizationStatus::kDismissed;
    case 127:
      return AuthorizationStatus::kNotAuthorized;
    default:
      return AuthorizationStatus::kFailed;
  }
}

std::shared_ptr<Authorization> Authorization::forCurrentUser() {
  return std::shared_ptr<Authorization>(new Authorization(::geteuid() != 0));
}

std::shared_ptr<Authorization> Authorization::forRoot() {
  return std::shared_ptr<Authorization>(new Authorization(false));
}

std::shared_ptr<Authorization> Authorization::throughPkexec() {
  return std::shared_ptr<Authorization>(new Authorization(true));
}

std::optional<StartedTool> Authorization::startHelper(const std::string& helper) const {
  // Counted before the attempt, so a helper that could not be started counts too.
  ++helpersStarted_;
  if (throughPkexec_) return startTool({kPkexec, helper}, true, true, true);
  return startTool({helper}, true, true, false);
}

int waitForTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait while the tool still runs, so EINTR waits again. The -1 for
    // other errors counts as failure in both functions that judge a status.
    if (errno != EINTR) return -1;
  }
  return status;
}

bool toolSucceeded(int waitStatus) {
  return waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

}  // namespace penwise::uninstaller
