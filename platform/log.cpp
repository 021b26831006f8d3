// Diagnostic and platform logs.
#include "platform/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace penwise::platform {

// Formats printf-style messages and sends them down two paths. Diagnostic texts go through one
// function that, under diagLock, appends them to the registered captures and writes them to
// standard output when wanted. Platform lines get a time, name and process ID and go to standard
// error, past the captures. A capture registers its record when built and removes it when
// destroyed. Where both locks are held, diagLock is taken first, then the record's own.
struct DiagCapture::Shared {
  mutable std::mutex lock;
  std::string text;
  bool echo = false;
};

namespace {

std::mutex diagLock;
std::vector<DiagCapture::Shared*> captures;  // guarded by diagLock
std::string logName;                         // guarded by diagLock

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop goes on with the rest.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed standard output must not stop the driver
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void emit(std::string_view text) {
  std::lock_guard lock(diagLock);
  // Without captures the text goes to standard output; otherwise one echoing capture is enough,
  // and several still give a single write.
  bool echo = captures.empty();
  for (auto* capture : captures) {
    std::lock_guard captureLock(capture->lock);
    capture->text.append(text);
    echo = echo || capture->echo;
  }
  if (echo) writeAll(STDOUT_FILENO, text.data(), text.size());
}

std::string vformat(const char* format, va_list args) {
  char small[512];
  va_list copy;
  // The measuring pass uses up the copy, which leaves `args` fresh for a second pass.
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return {};
  // The terminator needs a byte too: 511 characters fit here, while 512 take the second pass with
  // a 513-byte string, trimmed back to 512.
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, needed);
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(needed));
  return big;
}

}  // namespace

void diag(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  emit(text);
}

void diagLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  emit(line);
}

void diagText(std::string_view text) {
  emit(text);
}

void setPlatformLogName(std::string name) {
  std::lock_guard lock(diagLock);
  logName = std::move(name);
}

void platformLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
  va_end(args);

  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  int millis = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string name;
  {
    std::lock_guard lock(diagLock);
    name = logName;
  }
  if (name.empty()) name = program_invocation_short_name;
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d] ", stamp, millis, name.c_str(),
                static_cast<int>(getpid()));
  std::string line = prefix + message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  writeAll(STDERR_FILENO, line.data(), line.size());
}

DiagCapture::DiagCapture(bool echo) : shared_(new Shared) {
  shared_->echo = echo;
  std::lock_guard lock(diagLock);
  captures.push_back(shared_);
}

DiagCapture::~DiagCapture() {
  {
    std::lock_guard lock(diagLock);
    // Unregistering under diagLock comes before the delete, so an emit walking the list cannot
    // meet a freed record.
    std::erase(captures, shared_);
  }
  delete shared_;
}

std::string DiagCapture::text() const {
  std::lock_guard lock(shared_->lock);
  return shared_->text;
}

size_t DiagCapture::count(std::string_view needle) const {
  std::lock_guard lock(shared_->lock);
  size_t n = 0;
  // The search resumes after each match, so overlaps are not counted: "aa" occurs twice in "aaaa".
  for (size_t at = shared_->text.find(needle); at != std::string::npos;
       at = shared_->text.find(needle, at + needle.size()))
    ++n;
  return n;
}

void DiagCapture::clear() {
  std::lock_guard lock(shared_->lock);
  shared_->text.clear();
}

}  // namespace penwise::platform
