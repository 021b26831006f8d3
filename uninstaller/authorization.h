// Starting tools with argument lists, and the privileged helper: started directly by root, through
// pkexec for anyone else.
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

// pkexec's exit status when the program it was to start never ran: 126 dismissed, 127 not
// authorized; anything else is a failure.
AuthorizationStatus authorizationStatusOfExit(int waitStatus);

// A started tool. `outputFd` is the read end of a pipe from its standard output and `inputFd`
// the write end of a pipe to its standard input, each when one was asked for, otherwise -1; the
// caller closes them.
struct StartedTool {
  pid_t pid = -1;
  int outputFd = -1;
  int inputFd = -1;
};

// Starts argv[0] with argv, never through a shell, so that no argument can become a command.
// argv[0] is an absolute path, or with `searchPath` a name looked up on PATH. Standard input is
// the pipe asked for or /dev/null; standard output the pipe asked for or this process's standard
// error, so that quiet mode's and the helper's standard output carry only their own lines.
// LC_ALL is C, so that the remove tool's lines have the one form that is read. None when the
// tool could not be started.
std::optional<StartedTool> startTool(std::vector<std::string> argv, bool wantOutput,
                                     bool wantInput = false, bool searchPath = false);

// Waits for a started tool to end and gives its wait status; -1 when it cannot be waited for.
int waitForTool(pid_t pid);

// True when `waitStatus` says the tool exited with status 0.
bool toolSucceeded(int waitStatus);

// The one way the removal gets its rights: the privileged helper, started once for the whole
// removal. A process that is root starts it itself; any other process starts it through
// pkexec (looked up on PATH), whose polkit action for the helper asks the user once.
class Authorization {
 public:
  // Root or pkexec, as this process's effective user says.
  static std::shared_ptr<Authorization> forCurrentUser();
  // The helper started directly (tests build one; a root run gets one).
  static std::shared_ptr<Authorization> forRoot();
  // The helper started through pkexec, whoever this process is (tests with a stand-in pkexec).
  static std::shared_ptr<Authorization> throughPkexec();

  // Starts the helper at `helper` (an absolute path: pkexec clears the environment and the
  // working folder) with a pipe to its input and one from its output.
  std::optional<StartedTool> startHelper(const std::string& helper) const;

  bool usesPkexec() const { return throughPkexec_; }
  // How many helpers were started, so that a test can tell that a run asked once or never.
  int helpersStarted() const { return helpersStarted_.load(); }

 private:
  explicit Authorization(bool throughPkexec) : throughPkexec_(throughPkexec) {}

  bool throughPkexec_;
  mutable std::atomic<int> helpersStarted_{0};
};

}  // namespace penwise::uninstaller
