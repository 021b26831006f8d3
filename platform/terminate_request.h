// SIGTERM as a request to quit that the program's event loop answers: the signal only makes a
// descriptor readable, and the loop does the quitting outside the signal handler.
#pragma once

namespace penwise::platform {

// Catches SIGTERM from now on; false when it cannot (the signal then ends the process at once).
// A request that comes before the event loop watches the descriptor waits in it.
bool catchTerminateRequests();

// Readable while a request waits; -1 before catchTerminateRequests succeeded.
int terminateRequestFd();

// Takes the waiting requests (several signals make one request).
void takeTerminateRequests();

// From a signal handler: hands a request to quit to the event loop, as SIGTERM does; false when
// no loop takes requests, and the caller must end the process itself.
bool forwardTerminateRequest();

// Lets SIGTERM end the process again, before the descriptor goes with the program's end.
void stopCatchingTerminateRequests();

}  // namespace penwise::platform
