// The simple main-thread queue.
#include "platform/dispatcher.h"

namespace penwise::platform {

void QueueDispatcher::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  posted_.notify_all();
}

void QueueDispatcher::wake() {
  {
    std::lock_guard guard(lock_);
    ++wakes_;
  }
  posted_.notify_all();
}

size_t QueueDispatcher::drain() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so that work may itself call post; what it queues is taken by a later
    // pass of this loop.
    work();
    ++ran;
  }
}

bool QueueDispatcher::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock guard(lock_);
    // A count, not a flag: the wait ends early when wakes_ differs from this value, read under the
    // lock that wake() holds to raise it.
    unsigned seenWakes = wakes_;
    // Conditions may depend on other threads' flags: re-test them now and then.
    auto until =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    posted_.wait_until(guard, until, [&] { return !queue_.empty() || wakes_ != seenWakes; });
    if (std::chrono::steady_clock::now() >= deadline) {
      // drain() takes lock_ itself, so guard must let go first; this last pass lets work queued by
      // the deadline still count.
      guard.unlock();
      drain();
      return done();
    }
  }
}

}  // namespace penwise::platform
