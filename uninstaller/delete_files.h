// The privileged remover: carries out the removal entries of the uninstall script as superuser.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "uninstaller/authorization.h"
#include "uninstaller/main_thread_calls.h"

namespace penwise::uninstaller {

// Told of a run's progress, always on the main thread, one call at a time, in the order of the
// run: start, then for each entry its item call followed by the paths its remove tool reported,
// then stop. Every operation is optional.
class UninstallDelegate {
 public:
  virtual ~UninstallDelegate() = default;
  virtual void uninstalWillStart(std::uint32_t /*count*/) {}
  virtual void uninstalWillDeleteItem(std::uint32_t /*index*/) {}
  virtual void uninstalWillDeleteFile(const std::string& /*path*/) {}
  virtual void uninstalDidStop(bool /*success*/) {}
};

// The remove tool and the package tool. The package tool is a setting so that tests can stand
// in for it: PENWISE_PACKAGE_TOOL when set and not empty, otherwise dpkg.
inline constexpr const char* kRemoveTool = "/bin/rm";
std::string packageTool();

// The path in one output line of the remove tool: GNU rm -v writes "removed '<path>'" and
// "removed directory '<path>'", with the path in the shell's quoting. A line of another form is
// returned unchanged.
std::string pathOfRemoveToolLine(std::string_view line);

class DeleteFiles : public std::enable_shared_from_this<DeleteFiles> {
 public:
  // The remove tool's output lines are cut to this many bytes.
  static constexpr size_t kMaxOutputLine = 2047;

  // The remover for the uninstaller bundle at platform::bundlePath().
  static std::shared_ptr<DeleteFiles> initWithAuth(std::shared_ptr<const Authorization> auth);
  ~DeleteFiles();
  DeleteFiles(const DeleteFiles&) = delete;
  DeleteFiles& operator=(const DeleteFiles&) = delete;

  // The delegate is not owned: the panel and the controller outlive every run they watch.
  void setDelegate(UninstallDelegate* delegate) { _delegate = delegate; }

  // Made on the main thread. Starts the run once: on the calling thread when `wait` is true,
  // otherwise on a thread of its own that keeps the remover alive until the run is over.
  void UninstallWaitUntilDone(bool wait);
  // Main thread, once the run has reported its stop: waits for its thread to end, so that the
  // application can end without it still running.
  void waitForRun();

  bool deleteFile(std::string_view entry);
  bool isRemoval(const std::string& path) const;
  bool removeItem(const std::string& path);
  bool removeDatabase(const std::string& identifier);
  // Reads the remove tool's output from `fd` until it ends, line by line.
  void readpipe(int fd);

  // The body of the run; `onOwnThread` is false when it runs on the thread that started it.
  void myDelFileThread(bool onOwnThread);

 private:
  explicit DeleteFiles(std::shared_ptr<const Authorization> auth);

  void reportLine(const std::string& line);
  void performOnMainThreadAndWait(const std::function<void()>& work);

  std::atomic<bool> _started{false};
  UninstallDelegate* _delegate = nullptr;
  std::vector<std::string> _curBundlePathArray;
  std::shared_ptr<const Authorization> _auth;
  // Lives on the thread that made the remover, the main thread.
  std::unique_ptr<MainThreadCalls> mainThread_;
  std::thread worker_;
};

}  // namespace penwise::uninstaller
