// penwise-uninstaller-helper: the privileged part of a removal, started once by the uninstaller
// (through pkexec for a user who is not root). It removes what the script in its own bundle
// says and reports each step on standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bundle.h"
#include "platform/log.h"
#include "uninstaller/entry_remover.h"
#include "uninstaller/uninstall_info.h"

using namespace penwise;
using namespace penwise::uninstaller;

namespace {

// Standard output is the pipe the uninstaller reads: one whole line per report, written at once.
void report(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Waits for the uninstaller's "go": nothing is changed before the unprivileged steps are done,
// and nothing at all when the uninstaller is gone (end of input).
bool waitForGo() {
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c == '\n') return line == helper_lines::kGo;
    if (line.size() > helper_lines::kGo.size()) return false;
    line += static_cast<char>(c);
  }
  return false;
}

// The login-item tool from the helper's own resources, with "d" and the path; its outcome is
// not examined, but it is waited for: it looks the application up on disk, which the entries
// that follow take away.
void removeFromPorter(const std::string& path) {
  std::string porter = resourceFolder() + "/porter";
  struct stat status {};
  if (::stat(porter.c_str(), &status) != 0) return;
  std::optional<StartedTool> tool = startTool({porter, "d", path}, false);
  if (tool) waitForTool(tool->pid);
}

}  // namespace

int main() {
  // The bundle is where this program lies, never what an environment says; a reader that goes
  // away must not end the removal half-way.
  ::unsetenv("PENWISE_BUNDLE_PATH");
  std::signal(SIGPIPE, SIG_IGN);
  platform::setPlatformLogName("penwise-uninstaller-helper");

  report(helper_lines::kGranted);
  if (!waitForGo()) return 1;

  ScriptLines appInfo;
  ScriptLines entries;
  ScriptProblem problem = readScriptSection("AppInfo", &appInfo);
  if (problem == ScriptProblem::kNone) problem = readScriptSection("DeleteFiles", &entries);
  if (problem != ScriptProblem::kNone) {
    platform::platformLog("The uninstall script cannot be read: %s",
                          describeScriptProblem(problem));
    entries.clear();
  } else if (std::optional<std::string> login = getValueForKey("GLOG=", appInfo)) {
    removeFromPorter(*login);
  }

  EntryRemover remover(splitBundlePath(platform::bundlePath()), [](const std::string& path) {
    report(std::string(helper_lines::kFile) + path);
  });
  report(std::string(helper_lines::kStart) + std::to_string(entries.size()));
  bool success = problem == ScriptProblem::kNone;
  for (size_t i = 0; i < entries.size(); ++i) {
    report(std::string(helper_lines::kItem) + std::to_string(i));
    if (!remover.deleteFile(entries[i])) success = false;
  }
  report(success ? helper_lines::kStopSuccess : helper_lines::kStopFailure);
  return success ? 0 : 1;
}
