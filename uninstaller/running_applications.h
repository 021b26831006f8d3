// The running applications, known by the executable path of each process, and quit requests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::uninstaller {

// The processes whose executable (/proc/<pid>/exe) is exactly `path`; with `ownerUid`, only
// those that run as that user. A process of another user, whose executable this one may not
// read, is seen by the program path it was started with when `byCommandLine` is set.
std::vector<pid_t> processesRunning(std::string_view path,
                                    std::optional<uid_t> ownerUid = std::nullopt,
                                    bool byCommandLine = false);

// Whether an application at exactly `path` runs, whoever runs it (a package manager started by
// root counts for an uninstaller run by a user).
bool isExecuted(std::string_view path);

// Asks every application at exactly `path` to quit (SIGTERM) and does not wait for it.
void quiteApp(std::string_view path);

}  // namespace penwise::uninstaller
