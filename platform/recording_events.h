// A stand-in for both pointer-event back ends that writes every call as one line of text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event_service.h"

namespace penwise::platform {

// Lines (no newline inside, no trailing blank):
//   move <x> <y>                                   setMouseLocation
//   click <left|right> <down|up> <x> <y>           postEvent (x, y from the packed location)
//   event <type> <x> <y>                           postEvent of an unknown type
//   post <x> <y> <cursor> <buttons> <b1>[ <b2>]    postMouseEvent (b2 only when buttons is 2)
//   cursor <x> <y>                                 moveCursorToPoint of either interface
// Float coordinates are written with three decimals. open() and close() write nothing.
class RecordingEvents : public EventService, public WindowEventService {
 public:
  using Sink = std::function<void(const std::string&)>;

  // Keeps the lines in memory: lines() and clear().
  RecordingEvents();
  // Hands each line to `sink`.
  explicit RecordingEvents(Sink sink);
  // Appends each line and a newline to `file`, which stays the caller's.
  explicit RecordingEvents(FILE* file);

  // Its result starts every later line (a replay tool numbers the frames this way).
  void setLinePrefix(std::function<std::string()> prefix);

  // The lines kept in memory; empty when the lines go to a sink or a file.
  std::vector<std::string> lines() const;
  void clear();

  uint32_t open() override;
  void close(uint32_t handle) override;
  void setMouseLocation(uint32_t handle, int32_t x, int32_t y) override;
  void postEvent(uint32_t handle, int32_t type, uint32_t location) override;
  void moveCursorToPoint(uint32_t handle, float x, float y) override;

  void postMouseEvent(float x, float y, bool moveCursor, int buttonCount, bool button1Down,
                      bool button2Down) override;
  void moveCursorToPoint(float x, float y) override;

 private:
  void write(const char* format, ...) __attribute__((format(printf, 2, 3)));

  mutable std::mutex lock_;
  Sink sink_;  // empty: the lines are kept
  std::function<std::string()> prefix_;
  std::vector<std::string> kept_;
};

}  // namespace penwise::platform
