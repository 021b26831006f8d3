// A stand-in for both pointer-event back ends that writes every call as one line of text.
#include "platform/recording_events.h"

#include <cstdarg>

namespace penwise::platform {

// Turns pointer calls into text lines that all pass through write, where formatting, prefixing and
// delivery happen. A line goes to the sink if there is one, otherwise to the list in memory; the
// file constructor merely installs a sink that writes to the file. One lock covers the prefix, the
// list and the delivery, so lines from several threads come out whole.
RecordingEvents::RecordingEvents() = default;

RecordingEvents::RecordingEvents(Sink sink) : sink_(std::move(sink)) {}

RecordingEvents::RecordingEvents(FILE* file)
    : sink_([file](const std::string& line) {
        // Joined first so that the line and its newline go out in one fwrite.
        std::string whole = line + '\n';
        std::fwrite(whole.data(), 1, whole.size(), file);
      }) {}

void RecordingEvents::setLinePrefix(std::function<std::string()> prefix) {
  std::lock_guard lock(lock_);
  prefix_ = std::move(prefix);
}

std::vector<std::string> RecordingEvents::lines() const {
  std::lock_guard lock(lock_);
  return kept_;
}

void RecordingEvents::clear() {
  std::lock_guard lock(lock_);
  kept_.clear();
}

uint32_t RecordingEvents::open() {
  // The other calls ignore their handle, so one fixed number serves every caller.
  return 1;
}

void RecordingEvents::close(uint32_t) {}

void RecordingEvents::setMouseLocation(uint32_t, int32_t x, int32_t y) {
  write("move %d %d", static_cast<int>(x), static_cast<int>(y));
}

void RecordingEvents::postEvent(uint32_t, int32_t type, uint32_t location) {
  int x = locationX(location);
  int y = locationY(location);
  switch (type) {
    case kLeftButtonDown:
      return write("click left down %d %d", x, y);
    case kLeftButtonUp:
      return write("click left up %d %d", x, y);
    case kRightButtonDown:
      return write("click right down %d %d", x, y);
    case kRightButtonUp:
      return write("click right up %d %d", x, y);
    default:
      return write("event %d %d %d", static_cast<int>(type), x, y);
  }
}

void RecordingEvents::moveCursorToPoint(uint32_t, float x, float y) {
  moveCursorToPoint(x, y);
}

void RecordingEvents::postMouseEvent(float x, float y, bool moveCursor, int buttonCount,
                                     bool button1Down, bool button2Down) {
  if (buttonCount == 2) {
    // The booleans print as 0 or 1: a press at (1.5, 2) that moves the cursor, with one button,
    // gives "post 1.500 2.000 1 1 1".
    write("post %.3f %.3f %d %d %d %d", x, y, moveCursor, buttonCount, button1Down, button2Down);
  } else {
    write("post %.3f %.3f %d %d %d", x, y, moveCursor, buttonCount, button1Down);
  }
}

void RecordingEvents::moveCursorToPoint(float x, float y) {
  write("cursor %.3f %.3f", x, y);
}

void RecordingEvents::write(const char* format, ...) {
  char text[192];  // room for the longest line: two floats of 40 digits each
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(lock_);
  // The prefix and the sink run with the lock held, so neither may call back into a method here
  // that takes it.
  std::string line = prefix_ ? prefix_() + text : std::string(text);
  if (sink_) {
    sink_(line);
  } else {
    kept_.push_back(std::move(line));
  }
}

}  // namespace penwise::platform
