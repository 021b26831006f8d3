// The bundle path: the installed application folder that the settings files are found next to.
#pragma once

#include <string>
#include <string_view>

namespace penwise::platform {

// The application folder of the running program, without a trailing "/": the environment
// variable PENWISE_BUNDLE_PATH when it is set and not empty, otherwise the parent of the folder
// that holds the executable (/opt/penwise/driver for /opt/penwise/driver/bin/penwise-driver).
// Empty when neither is known.
std::string bundlePath();

// The application folder of an executable at `executablePath` (an absolute path): the parent of
// the folder that holds it; "/" when that would lie above the root, empty for a bare name.
std::string appFolderOfExecutable(std::string_view executablePath);

}  // namespace penwise::platform
