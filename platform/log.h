// The two logs: diagnostic texts on standard output and the platform log on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace penwise::platform {

// Writes one diagnostic text, formatted like printf, to standard output. The text is written
// whole: texts from several threads never interleave. Texts carry their own newlines.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes `text` and a newline as one piece.
void diagLine(std::string_view text);
void diagText(std::string_view text);

// The platform log: standard error, one line each, with time and process prefix.
void platformLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The prefix's process name; the program's name by default.
void setPlatformLogName(std::string name);

// Captures the diagnostic texts while it lives (tests, the demo's summary); they still reach
// standard output when `echo` is true.
class DiagCapture {
 public:
  explicit DiagCapture(bool echo = false);
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;
  std::string text() const;
  // Number of times `needle` occurs in the captured text.
  size_t count(std::string_view needle) const;
  void clear();

  struct Shared;

 private:
  Shared* shared_;
};

}  // namespace penwise::platform
