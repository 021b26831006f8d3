// One driver per user. A second driver would open the same unit, pause the first one's stream
// with its own start-up and post pointer input beside the first one's, from tables that differ
// after either calibrates. A lock file in the user's runtime folder keeps the second from
// starting; the kernel releases it when the first ends, however it ends.
#pragma once

#include <string>

namespace penwise::platform {

class InstanceLock {
 public:
  enum class Outcome {
    Taken,          // this process holds the lock until it ends or the lock is destroyed
    HeldElsewhere,  // another process holds it
    Unavailable,    // no folder to hold it, or the file cannot be made: nothing is kept out
  };

  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock named `name` in `folder`, without waiting. An empty folder is Unavailable.
  static InstanceLock take(const std::string& folder, const std::string& name);

  Outcome outcome() const { return outcome_; }

 private:
  int fd_ = -1;
  Outcome outcome_ = Outcome::Unavailable;
};

// The user's runtime folder (XDG_RUNTIME_DIR), private to the user; empty when it is not set.
std::string userRuntimeFolder();

}  // namespace penwise::platform
