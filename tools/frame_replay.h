// Replays a script of frames through the frame dispatch and the pointer machines, and gives
// every call that reaches the event back end as a line of text.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace penwise::tools {

enum class ReplayMode { Plain, Hold, Gesture };
enum class ReplayBackend { Hid, Window };

struct ReplayFrame {
  bool spot = false;
  double x = 0;
  double y = 0;
};

struct ReplayScript {
  ReplayMode mode = ReplayMode::Plain;
  ReplayBackend backend = ReplayBackend::Hid;
  std::vector<ReplayFrame> frames;
};

// The script's text form:
//   mode plain|hold|gesture
//   backend hid|window
//   then one frame per line: "0" (no spot) or "1 X Y" (a spot at screen pixel X, Y).
// Blank lines are skipped. On a fault, std::nullopt and `error` says which line and why.
std::optional<ReplayScript> parseReplayScript(std::istream& in, std::string& error);

// Runs the script through fresh machines, with frameCnt starting at 0 and advancing before each
// frame. Each back-end call is one line "F <frameCnt> <call>"; `diagnostics`, when given,
// receives the machines' diagnostic texts. Leaves the engine's pointer state as the script did.
std::vector<std::string> replayFrames(const ReplayScript& script,
                                      std::string* diagnostics = nullptr);

}  // namespace penwise::tools
