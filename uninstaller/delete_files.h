// The privileged remover: starts the privileged helper once for the whole removal and relays
// what the helper reports about each entry of the uninstall script.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "uninstaller/authorization.h"
#include "uninstaller/entry_remover.h"
#include "uninstaller/main_thread_calls.h"

namespace penwise::uninstaller {

// Told of a run's progress, always on the main thread, one call at a time, in the order of the
// run: start, then for each entry its item call followed by the paths its remove tool reported,
// then stop. A run whose helper never ran (the question refused or cancelled, or no helper to
// start) gets only the refusal. Every operation is optional.
class UninstallDelegate {
 public:
  virtual ~UninstallDelegate() = default;
  virtual void uninstalWillStart(std::uint32_t /*count*/) {}
  virtual void uninstalWillDeleteItem(std::uint32_t /*index*/) {}
  virtual void uninstalWillDeleteFile(const std::string& /*path*/) {}
  virtual void uninstalDidStop(bool /*success*/) {}
  virtual void uninstalWasRefused(AuthorizationStatus /*status*/) {}
};

class DeleteFiles : public std::enable_shared_from_this<DeleteFiles> {
 public:
  // The remover for the uninstaller bundle at platform::bundlePath().
  static std::shared_ptr<DeleteFiles> initWithAuth(std::shared_ptr<const Authorization> auth);
  ~DeleteFiles();
  DeleteFiles(const DeleteFiles&) = delete;
  DeleteFiles& operator=(const DeleteFiles&) = delete;

  // The delegate is not owned: the panel and the controller outlive every run they watch.
  void setDelegate(UninstallDelegate* delegate) { _delegate = delegate; }
  // Runs on the main thread once the helper runs with its rights and before it changes
  // anything: the steps that need no rights (quitting the driver, its Dock tile), which a
  // refused question must leave undone.
  void setPreparation(std::function<void()> preparation) { preparation_ = std::move(preparation); }

  // Made on the main thread. Starts the run once: on the calling thread when `wait` is true,
  // otherwise on a thread of its own that keeps the remover alive until the run is over.
  void UninstallWaitUntilDone(bool wait);
  // Main thread, once the run has reported its stop: waits for its thread to end, so that the
  // application can end without it still running.
  void waitForRun();

  // The body of the run; `onOwnThread` is false when it runs on the thread that started it.
  void myDelFileThread(bool onOwnThread);

 private:
  explicit DeleteFiles(std::shared_ptr<const Authorization> auth);

  struct RunState {
    bool granted = false;
    bool started = false;
    bool stopped = false;
    bool success = false;
    int inputFd = -1;
  };
  void handleHelperLine(std::string_view line, RunState& state);
  void performOnMainThreadAndWait(const std::function<void()>& work);

  std::atomic<bool> _started{false};
  UninstallDelegate* _delegate = nullptr;
  std::function<void()> preparation_;
  std::shared_ptr<const Authorization> _auth;
  // Lives on the thread that made the remover, the main thread.
  std::unique_ptr<MainThreadCalls> mainThread_;
  std::thread worker_;
};

}  // namespace penwise::uninstaller
