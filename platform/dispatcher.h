// Performing work on the main thread without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace penwise::platform {

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // Queues `work` for the main thread and returns at once; callable from any thread.
  virtual void post(std::function<void()> work) = 0;
};

// A plain queue that the main thread drains itself: tests and headless runs.
class QueueDispatcher final : public MainThreadDispatcher {
 public:
  void post(std::function<void()> work) override;
  // Runs everything queued so far (and what that queues), on the calling thread. Returns the
  // number of items run.
  size_t drain();
  // Runs queued work as it comes until `done()` holds or `timeout` has passed. Returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Wakes a runUntil so that it re-tests its condition.
  void wake();

 private:
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  unsigned wakes_ = 0;
};

}  // namespace penwise::platform
