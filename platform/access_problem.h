// A device the program needs but may not open: said once on standard error, and handed to
// whoever can tell the user in a window.
#pragma once

#include <functional>
#include <string>

namespace penwise::platform {

// What a user reads when access to a device is refused: the device, and how to get access.
std::string unitAccessDeniedText(const std::string& node);

// Says `text` as one line of the platform log and hands it to the handler, once per distinct
// text in the life of the process (a unit that is found again and again is not announced again
// and again). Safe from any thread; the handler runs on the calling thread.
void reportAccessProblem(const std::string& text);

// The handler that shows the text to the user (the driver shows an alert); none by default.
void setAccessProblemHandler(std::function<void(const std::string&)> handler);

// Forgets the texts already reported and the handler.
void resetAccessProblemsForTest();

}  // namespace penwise::platform
