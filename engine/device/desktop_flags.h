// Two process-wide facts about the desktop that several floors act on, apart from the controller
// so that a file that needs one does not take the whole controller in.
#pragma once

#include <atomic>

namespace penwise {

// Another user has the console: input reports are dropped until the user returns.
extern std::atomic<bool> userDidSwitchOut;
// The window-system event path is in use instead of the pointer-event service.
extern std::atomic<bool> macosx10_3;

}  // namespace penwise
