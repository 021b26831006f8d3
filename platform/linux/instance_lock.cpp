// The instance lock as a flock(2) on a file in the user's runtime folder.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace penwise::platform {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      outcome_(std::exchange(other.outcome_, Outcome::Unavailable)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    outcome_ = std::exchange(other.outcome_, Outcome::Unavailable);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock InstanceLock::take(const std::string& folder, const std::string& name) {
  InstanceLock lock;
  if (folder.empty()) return lock;
  // Not through a link: the lock is a file of this user's own, never one that a link names.
  int fd = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return lock;
  // The lock belongs to this open file: programs that the driver starts do not inherit it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lock.outcome_ = errno == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable;
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  lock.outcome_ = Outcome::Taken;
  return lock;
}

std::string userRuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  return folder ? std::string(folder) : std::string();
}

}  // namespace penwise::platform
