// Running a piece of work on the main thread from a worker and waiting for it.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace penwise::uninstaller {

// Made on the main thread. The work is handed over under a standard mutex rather than inside
// the queued event, so that what the worker prepared for it is visibly published to the main
// thread (also to ThreadSanitizer, which cannot see Qt's own locks).
class MainThreadCalls : public QObject {
  Q_OBJECT

 public:
  MainThreadCalls() = default;
  ~MainThreadCalls() override;

  // Runs `work` on this object's thread and returns when it has run; at once when called on
  // that thread, or when there is no application whose event loop could run it.
  void performAndWait(const std::function<void()>& work);

 private:
  Q_INVOKABLE void runPending();

  std::mutex mutex_;
  std::condition_variable finished_;
  const std::function<void()>* pending_ = nullptr;
  bool done_ = false;
};

}  // namespace penwise::uninstaller
