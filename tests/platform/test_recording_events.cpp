// Tests of the recording stand-in for the pointer-event back ends: line texts, sinks, prefixes.
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/recording_events.h"

namespace penwise::platform {
namespace {

// Runs a table in which each row pairs one call with the exact line it must leave behind. Rows
// reach the recorder through either of its two interfaces, and both write to the same list of
// lines. EventService positions come out as whole numbers, while float positions come out with
// three decimals.
TEST(RecordingEvents, EachCallIsOneLine) {
  const struct {
    const char* line;
    std::function<void(EventService&, WindowEventService&)> call;
  } cases[] = {
      {"move 12 -7", [](EventService& s, WindowEventService&) { s.setMouseLocation(1, 12, -7); }},
      {"click left down 100 -3",
       [](EventService& s, WindowEventService&) { s.postEvent(1, 1, packLocation(100, -3)); }},
      {"click left up 0 0",
       [](EventService& s, WindowEventService&) { s.postEvent(1, 2, packLocation(0, 0)); }},
      {"click right down -32768 32767",
       [](EventService& s, WindowEventService&) {
         // These are the ends of the signed 16-bit range, so the packed location must keep the
         // sign of both halves.
         s.postEvent(1, 3, packLocation(-32768, 32767));
       }},
      {"click right up 5 6",
       [](EventService& s, WindowEventService&) { s.postEvent(1, 4, 5u | 6u << 16); }},
      {"event 9 -1 2",
       [](EventService& s, WindowEventService&) { s.postEvent(1, 9, packLocation(-1, 2)); }},
      {"event -2 7 8",
       [](EventService& s, WindowEventService&) { s.postEvent(1, -2, packLocation(7, 8)); }},
      {"cursor 640.125 -2.000",
       [](EventService& s, WindowEventService&) { s.moveCursorToPoint(1, 640.125f, -2.0f); }},
      {"cursor 0.500 7.750",
       [](EventService&, WindowEventService& w) { w.moveCursorToPoint(0.5f, 7.75f); }},
      // The second button's state means nothing when the event states one button.
      {"post 12.500 -0.250 1 1 1",
       [](EventService&, WindowEventService& w) {
         w.postMouseEvent(12.5f, -0.25f, true, 1, true, true);
       }},
      {"post 3.000 4.000 0 2 0 1",
       [](EventService&, WindowEventService& w) {
         // With two buttons stated, both states are written: count 2, then 0 for the first and 1
         // for the second.
         w.postMouseEvent(3.0f, 4.0f, false, 2, false, true);
       }},
      {"post 1919.999 0.001 1 2 1 0",
       [](EventService&, WindowEventService& w) {
         w.postMouseEvent(1919.999f, 0.001f, true, 2, true, false);
       }},
  };
  for (const auto& c : cases) {
    // Names the failing row by its expected text.
    SCOPED_TRACE(c.line);
    RecordingEvents recorder;
    // The same object is bound to both interface parameters, so a row is free to use either one.
    c.call(recorder, recorder);
    EXPECT_EQ(recorder.lines(), std::vector<std::string>{c.line});
  }
}

TEST(RecordingEvents, OpenAndCloseWriteNothing) {
  RecordingEvents recorder;
  EventService& service = recorder;
  // The handle must not be 0, which the uinput service returns when it could not open a device.
  EXPECT_EQ(service.open(), 1u);
  service.close(1);
  EXPECT_TRUE(recorder.lines().empty());
  service.setMouseLocation(1, 1, 2);
  recorder.clear();
  EXPECT_TRUE(recorder.lines().empty());
  // Recording goes on after a clear, and the list starts again from the new line.
  service.setMouseLocation(1, 3, 4);
  EXPECT_EQ(recorder.lines(), std::vector<std::string>{"move 3 4"});
}

TEST(RecordingEvents, FileGetsPrefixedLinesAndNothingIsKept) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  RecordingEvents recorder(file);
  // Written before a prefix is set, so this line must reach the file without one.
  recorder.setMouseLocation(1, 1, 2);
  int frame = 41;
  // The function runs once per line: 41 is raised to 42 for the first line and to 43 for the
  // second. It holds frame by reference, so frame must live as long as lines are recorded.
  recorder.setLinePrefix([&frame] { return "F " + std::to_string(++frame) + " "; });
  recorder.postEvent(1, 1, packLocation(1, 2));
  recorder.moveCursorToPoint(0.25f, 0.5f);
  EXPECT_TRUE(recorder.lines().empty());

  // C requires a reposition or flush between writing and reading the same stream; rewind also goes
  // back to the first line.
  std::rewind(file);
  std::string text;
  // The value stays an int until it is compared with EOF, so that no valid byte is mistaken for
  // the end.
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  std::fclose(file);
  EXPECT_EQ(text, "move 1 2\nF 42 click left down 1 2\nF 43 cursor 0.250 0.500\n");
}

TEST(RecordingEvents, SinkGetsLinesWithoutNewline) {
  std::vector<std::string> seen;
  // The sink keeps a reference to seen, which is declared first and therefore outlives the
  // recorder.
  RecordingEvents recorder([&seen](const std::string& line) { seen.push_back(line); });
  recorder.postMouseEvent(-1.5f, 2.0f, false, 1, false, false);
  recorder.setMouseLocation(1, -5, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"post -1.500 2.000 0 1 0", "move -5 0"}));
  EXPECT_TRUE(recorder.lines().empty());
}

// A test thread reads the lines while the tracking thread writes them.
TEST(RecordingEvents, ReadWhileAnotherThreadWrites) {
  constexpr int kLines = 2000;
  RecordingEvents recorder;
  std::thread writer([&recorder] {
    for (int i = 0; i < kLines; ++i) recorder.setMouseLocation(1, i, 0);
  });
  size_t last = 0;
  while (last < static_cast<size_t>(kLines)) {
    // This is a separate vector, so the checks below all look at one state while the writer goes
    // on adding lines.
    auto lines = recorder.lines();
    ASSERT_GE(lines.size(), last);
    if (!lines.empty()) {
      // Line i reads "move i 0", so a list of 5 lines must end in "move 4 0". A lost, doubled or
      // half-written last line shows up here.
      ASSERT_EQ(lines.back(), "move " + std::to_string(lines.size() - 1) + " 0");
    }
    last = lines.size();
  }
  writer.join();
}

}  // namespace
}  // namespace penwise::platform
