// The removal entries of the uninstall script, carried out by the process that holds the rights:
// the privileged helper. No Qt: the helper is a small program of its own.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/authorization.h"

namespace penwise::uninstaller {

// The remove tool and the package tool. The package tool is a setting so that tests can stand
// in for it: PENWISE_PACKAGE_TOOL when set to an absolute path, otherwise dpkg.
inline constexpr const char* kRemoveTool = "/bin/rm";
std::string packageTool();

// The path in one output line of the remove tool: GNU rm -v writes "removed '<path>'" and
// "removed directory '<path>'", with the path in the shell's quoting. A line of another form, or
// a path with a control character, is returned unchanged, so that it stays one line.
std::string pathOfRemoveToolLine(std::string_view line);

// The helper, in the bundle's bin folder next to the uninstaller. It carries out the entries of
// the script in its own bundle, so that what it removes never comes from the process that
// starts it.
inline constexpr const char* kHelperName = "penwise-uninstaller-helper";
// Its path in the bundle at platform::bundlePath().
std::string helperPath();

// The lines between the uninstaller and its helper. The helper says "granted" as soon as it
// runs, and waits for "go" on its standard input before it changes anything; then it reports
// "start <count>", and per entry "item <index>" and "file <path>" for each line of the remove
// tool, and at the end "stop success" or "stop failure".
namespace helper_lines {
inline constexpr std::string_view kGranted = "granted";
inline constexpr std::string_view kGo = "go";
inline constexpr std::string_view kStart = "start ";
inline constexpr std::string_view kItem = "item ";
inline constexpr std::string_view kFile = "file ";
inline constexpr std::string_view kStopSuccess = "stop success";
inline constexpr std::string_view kStopFailure = "stop failure";
// A line longer than this is cut: a file line holds at most the remove tool's 2047 bytes.
inline constexpr size_t kMaxLine = 4096;
}  // namespace helper_lines

class EntryRemover {
 public:
  // The remove tool's output lines are cut to this many bytes.
  static constexpr size_t kMaxOutputLine = 2047;
  // Gets each output line of the remove tool, as the path it names.
  using LineSink = std::function<void(const std::string& path)>;

  // `bundleComponents`: the uninstaller bundle's path split at "/", for "./" and "../" entries.
  EntryRemover(std::vector<std::string> bundleComponents, LineSink onLine);

  // Carries out one entry; false when it failed. A path is removed as itself: a link as the
  // link, whatever a trailing slash says; a path that leads out of the product folder through a
  // link or a ".." is refused.
  bool deleteFile(std::string_view entry);
  bool isRemoval(const std::string& path) const;
  bool removeItem(const std::string& path);
  bool removeDatabase(const std::string& identifier);
  // Reads the remove tool's output from `fd` until it ends, line by line.
  void readpipe(int fd);

  // The number of tools started so far, so that a test can tell that an entry started none.
  int toolsStarted() const { return toolsStarted_; }

 private:
  void reportLine(const std::string& line);

  std::vector<std::string> bundleComponents_;
  LineSink onLine_;
  int toolsStarted_ = 0;
};

}  // namespace penwise::uninstaller
