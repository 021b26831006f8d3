// The running applications, known by the executable path of each process, and quit requests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::uninstaller {

// The processes whose executable (/proc/<pid>/exe) is exactly `path`; with `ownerUid`, only
// those that run as that user. Processes this one may not look into are not seen.
std::vector<pid_t> processesRunning(std::string_view path,
                                    std::optional<uid_t> ownerUid = std::nullopt);

// Whether an application at exactly `path` runs.
bool isExecuted(std::string_view path);

// Asks every application at exactly `path` to quit (SIGTERM) and does not wait for it.
void quiteApp(std::string_view path);

}  // namespace penwise::uninstaller
