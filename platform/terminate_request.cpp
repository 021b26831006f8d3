// SIGTERM carried into the event loop through a socket pair.
#include "platform/terminate_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace penwise::platform {

namespace {

int gPipe[2] = {-1, -1};
// The writing end as signal handlers see it: set once the pair exists.
std::atomic<int> gRequestFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from signal handlers");

void onTerminate(int) {
  forwardTerminateRequest();
}

}  // namespace

bool forwardTerminateRequest() {
  // Only async-signal-safe calls here, and the interrupted code's errno left as it was.
  int fd = gRequestFd.load(std::memory_order_relaxed);
  if (fd < 0) return false;
  const int savedErrno = errno;
  char byte = 1;
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
  errno = savedErrno;
  return true;
}

bool catchTerminateRequests() {
  if (gPipe[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0)
    return false;
  gRequestFd.store(gPipe[1], std::memory_order_relaxed);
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
  gRequestFd.store(-1, std::memory_order_relaxed);
}

}  // namespace penwise::platform
