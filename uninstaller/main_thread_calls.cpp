// The hand-over of work to the main thread and back.
#include "uninstaller/main_thread_calls.h"

#include <QCoreApplication>
#include <QThread>

namespace penwise::uninstaller {

MainThreadCalls::~MainThreadCalls() {
  // A remover whose run ended on its worker deletes this later, through Qt's event queue; taking
  // the mutex orders the worker's last use of it before the deletion for every observer.
  std::lock_guard<std::mutex> lock(mutex_);
}

void MainThreadCalls::performAndWait(const std::function<void()>& work) {
  if (QCoreApplication::instance() == nullptr || QThread::currentThread() == thread()) {
    work();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = &work;
    done_ = false;
  }
  QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return done_; });
}

void MainThreadCalls::runPending() {
  const std::function<void()>* work = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work = pending_;
  }
  if (work) (*work)();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = nullptr;
    done_ = true;
  }
  finished_.notify_all();
}

}  // namespace penwise::uninstaller
