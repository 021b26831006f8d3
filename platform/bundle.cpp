// The bundle path from the environment or from the running executable.
#include "platform/bundle.h"

#include <unistd.h>

#include <cstdlib>

namespace penwise::platform {

namespace {

// Like NSBundle's path, the result never ends in "/", so that cutting it at its last "/" gives
// the folder that holds it.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The folder part of `path`: "/" for an entry of the root, empty without any "/".
std::string_view folderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string appFolderOfExecutable(std::string_view executablePath) {
  std::string_view binFolder = folderOf(executablePath);
  if (binFolder.empty()) return {};
  if (binFolder == "/") return "/";
  return std::string(folderOf(binFolder));
}

std::string bundlePath() {
  const char* override = std::getenv("PENWISE_BUNDLE_PATH");
  if (override != nullptr && *override != '\0') return withoutTrailingSlashes(override);

  std::string executable(4096, '\0');
  ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
  if (length <= 0 || static_cast<size_t>(length) >= executable.size()) return {};
  executable.resize(static_cast<size_t>(length));
  // A replaced executable reads as "<path> (deleted)"; only its last component carries the
  // suffix, and that component is dropped here anyway.
  return appFolderOfExecutable(executable);
}

}  // namespace penwise::platform
