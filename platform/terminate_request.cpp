// SIGTERM carried into the event loop through a socket pair.
#include "platform/terminate_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace penwise::platform {

namespace {

int gPipe[2] = {-1, -1};

void onTerminate(int) {
  // Only async-signal-safe calls here.
  char byte = 1;
  ssize_t ignored = ::write(gPipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

bool catchTerminateRequests() {
  if (gPipe[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0)
    return false;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0;
}

int terminateRequestFd() {
  return gPipe[0];
}

void takeTerminateRequests() {
  char bytes[16];
  while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
  }
}

void stopCatchingTerminateRequests() {
  std::signal(SIGTERM, SIG_DFL);
}

}  // namespace penwise::platform
