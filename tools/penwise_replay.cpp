// penwise-replay: what the driver does with a recorded or hand-written session of frames.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/frame_replay.h"

namespace {

const char kUsage[] =
    "Usage: penwise-replay [--diag] < SCRIPT\n"
    "\n"
    "Replays a frame script through the driver's frame dispatch and pointer machines and\n"
    "prints every call that reaches the event back end, one per line: F <frame> <call>.\n"
    "\n"
    "The script, on standard input:\n"
    "  mode plain|hold|gesture   plain: no right click; hold: hold still to right-click;\n"
    "                            gesture: triple tap to right-click\n"
    "  backend hid|window        the pointer device or the window system's injection\n"
    "  0                         one frame without a spot\n"
    "  1 X Y                     one frame with a spot at screen pixel X, Y\n"
    "\n"
    "Calls: move X Y | click left|right down|up X Y | post X Y CURSOR BUTTONS B1 [B2] |\n"
    "       cursor X Y | pause MS\n"
    "\n"
    "  --diag   also write the driver's diagnostic lines to standard error\n";

}  // namespace

int main(int argc, char** argv) {
  bool diag = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--diag")) {
      diag = true;
      continue;
    }
    std::fprintf(stderr, "penwise-replay: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }
  std::string error;
  auto script = penwise::tools::parseReplayScript(std::cin, error);
  if (!script) {
    std::fprintf(stderr, "penwise-replay: %s\n", error.c_str());
    return 2;
  }
  std::string diagnostics;
  for (const std::string& line :
       penwise::tools::replayFrames(*script, diag ? &diagnostics : nullptr))
    std::printf("%s\n", line.c_str());
  if (diag) std::fputs(diagnostics.c_str(), stderr);
  return 0;
}
