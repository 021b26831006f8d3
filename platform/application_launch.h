// Starting an application by its location, as the workspace does.
#pragma once

#include <string>
#include <string_view>

namespace penwise::platform {

// The program that starts the application at `location`. A file is its own program. A folder is
// an application folder (/opt/penwise/driver/ holds bin/ and Resources/): its program is the one
// executable file in its "bin" folder; with none or several there is no telling which one is
// meant, and the folder itself is returned, which starts nothing.
std::string programOfApplication(std::string_view location);

// Starts the program of the application at `location` in a session of its own, with its
// standard streams on /dev/null, and does not wait for it. False when it could not be started.
bool launchApplication(std::string_view location);

}  // namespace penwise::platform
