// The privileged remover's run: the helper started once, its report read line by line.
#include "uninstaller/delete_files.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <charconv>
#include <csignal>

#include "platform/bundle.h"
#include "platform/log.h"

namespace penwise::uninstaller {

namespace {

// Runs one removal: starts the helper, cuts its output into lines and turns them into delegate
// calls on the main thread. UninstallWaitUntilDone chooses the thread, and myDelFileThread is the
// run itself. handleHelperLine moves its RunState from granted through started to stopped, and
// that state decides whether the run ends in a refusal or a stop. The delegate and the preparation
// are read without a lock, so they must be set before the run starts. A number counts only when
// its digits fill the rest of the line: "item 12" gives 12, "item 12x" none.
std::optional<std::uint32_t> numberAfter(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view digits = line.substr(prefix.size());
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A pipe may take only part of the text, so the rest is written in further rounds. Errors are not
// reported: a helper that is gone shows itself to the run as the end of its output.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::shared_ptr<DeleteFiles> DeleteFiles::initWithAuth(std::shared_ptr<const Authorization> auth) {
  // A helper that ends before it reads its "go" must not end this process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  return std::shared_ptr<DeleteFiles>(new DeleteFiles(std::move(auth)));
}

DeleteFiles::DeleteFiles(std::shared_ptr<const Authorization> auth)
    : _auth(std::move(auth)), mainThread_(std::make_unique<MainThreadCalls>()) {}

DeleteFiles::~DeleteFiles() {
  if (worker_.joinable()) {
    // The last owner can be the run's own thread, which cannot wait for itself.
    if (worker_.get_id() == std::this_thread::get_id())
      worker_.detach();
    else
      worker_.join();
  }
  // A QObject is deleted on its own thread; the run's last call has been answered by now.
  if (QCoreApplication::instance() != nullptr && QThread::currentThread() != mainThread_->thread())
    mainThread_.release()->deleteLater();
}

void DeleteFiles::waitForRun() {
  // After a join the thread is no longer joinable, so a second call or the destructor does not
  // join again.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void DeleteFiles::performOnMainThreadAndWait(const std::function<void()>& work) {
  mainThread_->performAndWait(work);
}

void DeleteFiles::UninstallWaitUntilDone(bool wait) {
  // Test and set are one step, so two callers cannot both start a run. The flag is never reset:
  // each remover serves one run.
  if (_started.exchange(true)) return;
  if (wait) {
    myDelFileThread(false);
    return;
  }
  std::shared_ptr<DeleteFiles> self = shared_from_this();
  // The lambda is mutable so that it can drop its reference on the worker thread. If that was the
  // last one, the destructor runs there and takes its detach branch.
  worker_ = std::thread([self]() mutable {
    self->myDelFileThread(true);
    self.reset();
  });
}

void DeleteFiles::myDelFileThread(bool /*onOwnThread*/) {
  std::optional<StartedTool> helper = _auth->startHelper(helperPath());
  if (!helper) {
    platform::platformLog("The uninstaller's helper %s could not be started", helperPath().c_str());
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWasRefused(AuthorizationStatus::kFailed);
    });
    return;
  }
  RunState state;
  state.inputFd = helper->inputFd;
  // The line and its cut mark outlive each read, because a line can arrive spread over several
  // pieces. Of a 5000-byte line the first 4096 bytes are handled and the other 904 dropped.
  std::string line;
  bool cut = false;
  char piece[256];
  while (true) {
    ssize_t got = ::read(helper->outputFd, piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (piece[i] == '\n') {
        handleHelperLine(line, state);
        line.clear();
        cut = false;
      } else if (!cut && line.size() < helper_lines::kMaxLine) {
        line += piece[i];
      } else {
        cut = true;
      }
    }
  }
  ::close(helper->outputFd);
  // Still open only when the grant never came. Closing it before the wait gives a helper that is
  // waiting for its "go" the end of input, so that it can exit.
  if (state.inputFd >= 0) ::close(state.inputFd);
  int status = waitForTool(helper->pid);
  if (!state.granted) {
    AuthorizationStatus refusal = authorizationStatusOfExit(status);
    // An exit with status 0 but no grant line would otherwise reach the delegate as a refusal with
    // status kGranted.
    if (refusal == AuthorizationStatus::kGranted) refusal = AuthorizationStatus::kFailed;
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWasRefused(refusal);
    });
    return;
  }
  // A granted helper that ended before its start line still gets a start call, with count 0, so
  // that the stop call never comes without one.
  if (!state.started) {
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWillStart(0);
    });
  }
  // A helper that ended without its stop line was cut short: whatever it reported, the run
  // did not finish.
  bool success = state.stopped && state.success && toolSucceeded(status);
  performOnMainThreadAndWait([&] {
    if (_delegate) _delegate->uninstalDidStop(success);
  });
}

void DeleteFiles::handleHelperLine(std::string_view line, RunState& state) {
  namespace hl = helper_lines;
  if (!state.granted) {
    if (line != hl::kGranted) return;
    state.granted = true;
    // The preparation must be over before "go" is written, since the helper may begin removing as
    // soon as it reads that line.
    if (preparation_) performOnMainThreadAndWait(preparation_);
    writeAll(state.inputFd, std::string(hl::kGo) + "\n");
    ::close(state.inputFd);
    state.inputFd = -1;
    return;
  }
  // Nothing is relayed after the stop line, and a second one cannot change the result.
  if (state.stopped) return;
  if (std::optional<std::uint32_t> count = numberAfter(line, hl::kStart); count && !state.started) {
    state.started = true;
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWillStart(*count);
    });
  } else if (std::optional<std::uint32_t> index = numberAfter(line, hl::kItem)) {
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWillDeleteItem(*index);
    });
  } else if (line.starts_with(hl::kFile)) {
    std::string path(line.substr(hl::kFile.size()));
    performOnMainThreadAndWait([&] {
      if (_delegate) _delegate->uninstalWillDeleteFile(path);
    });
  } else if (line == hl::kStopSuccess || line == hl::kStopFailure) {
    // Only noted here: the delegate hears of the stop once the helper's exit status is known as
    // well.
    state.stopped = true;
    state.success = line == hl::kStopSuccess;
  }
}

}  // namespace penwise::uninstaller
