// Ending the whole process from any thread.
#pragma once

namespace penwise::platform {

// Ends the process at once with `status`: no destructors run (other threads may still be
// working), the logs are written through unbuffered, so nothing is lost.
[[noreturn]] void endProcess(int status);

}  // namespace penwise::platform
