// The uninstall script "UninstallInfo.inf": its sections, its keys and its path arguments.
#pragma once

#include <cstddef>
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

// Scripts are a few kilobytes; a larger file is not one.
inline constexpr size_t kMaxScriptBytes = 1024 * 1024;

// Why the script could not be read. The script says what root removes, so a script that cannot
// be read whole is a failure of the run, never a script without entries.
enum class ScriptProblem { kNone, kMissing, kNotAFile, kUnreadable, kTooLarge, kNotUtf8 };
// A short English account of the problem, for the platform log.
const char* describeScriptProblem(ScriptProblem problem);

// The lines of `section` in `strings`, the whole text of the script (already decoded).
ScriptLines createDelFilesFromStrings(std::string_view strings, std::string_view section);
// The script in the resource folder, read again on every call: opened without blocking (a FIFO
// in its place has no writer to wait for) and only as a regular file of at most
// kMaxScriptBytes, decoded up to its first zero byte as UTF-8. `lines` gets the section's lines
// when the result is kNone and stays empty otherwise.
ScriptProblem readScriptSection(std::string_view section, ScriptLines* lines);
// The same without the reason: no lines when the script cannot be read.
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

// The product folder: the folder that holds the bundle, which "./" arguments name. Empty when
// the bundle lies at the top.
std::string productFolder(const std::vector<std::string>& bundleComponents);

// A path argument of a removal entry resolved against the bundle's components: "./x" lies in the
// folder that holds the bundle, each "../" one folder higher. None when the argument climbs to
// the top of the bundle path or beyond, or when the result is not an absolute path: a relative
// path would mean one thing to the existence test here and another to the remove tool, which
// pkexec starts in a folder of its own choosing.
std::optional<std::string> resolveScriptPath(std::string_view argument,
                                             const std::vector<std::string>& bundleComponents);

}  // namespace penwise::uninstaller
