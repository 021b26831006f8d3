// Starting tools as superuser with posix_spawn, directly as root or through pkexec.
#include "uninstaller/authorization.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace penwise::uninstaller {

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kCheckTool = "/bin/true";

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

std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::optional<StartedTool> spawn(std::vector<std::string> argv, bool wantOutput) {
  int pipeFds[2] = {-1, -1};
  if (wantOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (wantOutput)
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  std::vector<std::string> environment = toolEnvironment();
  std::vector<char*> argPointers = pointersOf(argv);
  std::vector<char*> envPointers = pointersOf(environment);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(),
                            envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (wantOutput) ::close(pipeFds[1]);
  if (error != 0) {
    if (wantOutput) ::close(pipeFds[0]);
    return std::nullopt;
  }
  return StartedTool{pid, wantOutput ? pipeFds[0] : -1};
}

}  // namespace

AuthorizationStatus authorizationStatusOfExit(int waitStatus) {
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

AuthorizationStatus Authorization::request(std::shared_ptr<Authorization>* granted) {
  if (::geteuid() == 0) {
    *granted = forRoot();
    return AuthorizationStatus::kGranted;
  }
  // pkexec asks each time it starts a tool unless polkit keeps the answer for a while; this
  // first run is the question the user can still refuse before anything has been changed.
  std::optional<StartedTool> check = spawn({kPkexec, kCheckTool}, false);
  if (!check) return AuthorizationStatus::kFailed;
  AuthorizationStatus status = authorizationStatusOfExit(waitForTool(check->pid));
  if (status == AuthorizationStatus::kGranted)
    *granted = std::shared_ptr<Authorization>(new Authorization(true));
  return status;
}

std::shared_ptr<Authorization> Authorization::forRoot() {
  return std::shared_ptr<Authorization>(new Authorization(false));
}

std::optional<StartedTool> Authorization::executeWithPrivileges(
    const std::string& tool, const std::vector<std::string>& arguments, bool wantOutput) const {
  std::vector<std::string> argv;
  if (throughPkexec_) argv.emplace_back(kPkexec);
  argv.push_back(tool);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ++toolsStarted_;
  return spawn(std::move(argv), wantOutput);
}

int waitForTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool toolSucceeded(int waitStatus) {
  return waitStatus >= 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

}  // namespace penwise::uninstaller
