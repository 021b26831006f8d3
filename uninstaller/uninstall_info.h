// The uninstall script "UninstallInfo.inf": its sections, its keys and its path arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::uninstaller {

// The script's file name inside the uninstaller's resource folder.
inline constexpr std::string_view kUninstallInfoFileName = "UninstallInfo.inf";

// The body lines of one section, trimmed, in file order. Empty stands for "none": a section
// without body lines is never returned as an empty list that differs from a missing one.
using ScriptLines = std::vector<std::string>;

// The resource folder of the uninstaller bundle: <bundle path>/Resources.
std::string resourceFolder();

// The lines of `section` in `strings`, the whole text of the script (already decoded).
ScriptLines createDelFilesFromStrings(std::string_view strings, std::string_view section);
// The same for the script in the resource folder, read again on every call. A missing or
// unreadable file, or one that is not UTF-8 up to its first zero byte, has no lines.
ScriptLines createDelFilesFromInfoFile(std::string_view section);
// The text of a script file's bytes: everything before the first zero byte, or none when that
// is not valid UTF-8.
std::optional<std::string> scriptTextOfBytes(std::string_view bytes);

ScriptLines createAppInfo();
ScriptLines createDelFiles();

// The rest of the first line that begins with `key` (case-sensitive, "=" included), unchanged;
// none without such a line.
std::optional<std::string> getValueForKey(std::string_view key, const ScriptLines& lines);

// The bundle path split at every "/": "/opt/penwise/uninstaller" gives "", "opt", "penwise",
// "uninstaller".
std::vector<std::string> splitBundlePath(std::string_view bundlePath);

// A path argument of a removal entry resolved against the bundle's components: "./x" lies in the
// folder that holds the bundle, each "../" one folder higher. None when the argument climbs to
// the top of the bundle path or beyond, or when the result is not an absolute path: a relative
// path would mean one thing to the existence test here and another to the remove tool, which
// pkexec starts in a folder of its own choosing.
std::optional<std::string> resolveScriptPath(std::string_view argument,
                                             const std::vector<std::string>& bundleComponents);

}  // namespace penwise::uninstaller
