// Administrator rights and starting a tool as superuser: being root already, or pkexec.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwise::uninstaller {

// The outcome of asking for administrator rights.
enum class AuthorizationStatus { kGranted, kDismissed, kNotAuthorized, kFailed };

// pkexec's exit status of a check run: 0 granted, 126 dismissed, 127 not authorized.
AuthorizationStatus authorizationStatusOfExit(int waitStatus);

// A tool that runs as superuser. `outputFd` is the read end of a pipe from its standard output
// when one was asked for, otherwise -1; the caller closes it.
struct StartedTool {
  pid_t pid = -1;
  int outputFd = -1;
};

// The right to run tools as superuser. Every tool is started with an argument vector, never
// through a shell, so no path handed to a tool can become a command. A process that is already
// root runs the tools itself; any other process runs each through pkexec, which asks polkit.
//
// Tools run with standard input on /dev/null, standard error shared with this process and, when
// no pipe is asked for, standard output on this process's standard error: the quiet mode's
// standard output carries only its own lines. LC_ALL is C so that the remove tool's lines have
// the one form the remover reads.
class Authorization {
 public:
  // Blocks while the user answers. Root is granted at once; otherwise pkexec runs /bin/true.
  static AuthorizationStatus request(std::shared_ptr<Authorization>* granted);

  // A grant for a process that is root (tests build one directly).
  static std::shared_ptr<Authorization> forRoot();

  // Starts `tool` (an absolute path) with `arguments`; none when it could not be started.
  std::optional<StartedTool> executeWithPrivileges(const std::string& tool,
                                                   const std::vector<std::string>& arguments,
                                                   bool wantOutput) const;

  // The number of tools started so far, so that a test can tell that an entry started none.
  int toolsStarted() const { return toolsStarted_.load(); }

 private:
  explicit Authorization(bool throughPkexec) : throughPkexec_(throughPkexec) {}

  bool throughPkexec_;
  mutable std::atomic<int> toolsStarted_{0};
};

// Waits for a started tool to end and gives its wait status; -1 when it cannot be waited for.
int waitForTool(pid_t pid);

// True when `waitStatus` says the tool exited with status 0.
bool toolSucceeded(int waitStatus);

}  // namespace penwise::uninstaller
