// penwise-replay: what the driver does with a recorded or hand-written session of frames, or
// with a recording of a unit.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/hid_recording.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/recording_playback.h"
#include "tools/frame_replay.h"
#include "tools/unit_run.h"

namespace {

// Prints the event back end's calls from one of two sources. Without a file argument, a script
// from standard input is parsed and run through replayFrames, which returns the finished lines;
// with one, a virtual unit plays the recording to the engine and RecordingEvents writes the calls.
// Calls go to standard output, faults and diagnostics to standard error, so the calls can be piped
// or compared on their own. The status is 2 for bad input and 1 when the engine did not get the
// unit running.
const char kUsage[] =
    "Usage: penwise-replay [--diag] < SCRIPT\n"
    "       penwise-replay [--diag] RECORDING\n"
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
    "A RECORDING (made by penwise-record) is played by a virtual unit to the whole engine, from\n"
    "its start-up on, with the driver's default settings on a 1920 x 1080 screen; the calls\n"
    "are printed in the same form, F giving the engine's frame count.\n"
    "\n"
    "  --diag   also write the driver's diagnostic lines to standard error\n";

// The engine against a unit that answers as the recorded one did; 0, or 2 for a file that is
// no recording.
int replayRecording(const char* path, bool diag) {
  using namespace penwise;
  // Gives a file of the wrong kind its own message; faults inside a recording are reported by the
  // read that follows.
  if (!platform::looksLikeHidRecordingFile(path)) {
    std::fprintf(stderr, "penwise-replay: %s: not a recording (no R: or E: line)\n", path);
    return 2;
  }
  std::string error;
  std::optional<vu::RecordingPlayback> playback = vu::readRecordingPlayback(path, error);
  if (!playback) {
    std::fprintf(stderr, "penwise-replay: %s: %s\n", path, error.c_str());
    return 2;
  }
  platform::DiagCapture capture;  // off standard output, where the calls go
  platform::RecordingEvents events(stdout);
  // The prefix is a function, so frameCnt is read when a prefix is asked for and not once at the
  // start.
  events.setLinePrefix([] { return "F " + std::to_string(frameCnt.load()) + " "; });
  auto unit = std::make_shared<vu::VirtualUnit>();
  // Attached before the engine runs, since its start-up already needs the unit's answers.
  playback->attachTo(*unit);
  tools::UnitRun run = tools::runEngineOnUnit(unit, &events, [&] {
    // The wait has an end even if the playback never finishes: a recording of 10 s is given up
    // after 40 s.
    auto bound = std::chrono::steady_clock::now() + playback->length() + std::chrono::seconds(30);
    while (!playback->playedOut() && std::chrono::steady_clock::now() < bound)
      platform::sleepMs(20);
    platform::sleepMs(300);  // the engine's answer to the last frames
  });
  // Comes before the check on run.running, so a failed start still shows its diagnostics.
  if (diag) std::fputs(capture.text().c_str(), stderr);
  if (!run.running) {
    std::fprintf(stderr, "penwise-replay: %s: the engine did not get the unit running\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool diag = false;
  const char* recording = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--diag")) {
      diag = true;
      continue;
    }
    // The first word without a dash is the recording. A second one falls through to the error
    // below, as unknown options do.
    if (argv[i][0] != '-' && !recording) {
      recording = argv[i];
      continue;
    }
    std::fprintf(stderr, "penwise-replay: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }
  // With a recording, standard input is not read.
  if (recording) return replayRecording(recording, diag);
  std::string error;
  auto script = penwise::tools::parseReplayScript(std::cin, error);
  if (!script) {
    std::fprintf(stderr, "penwise-replay: %s\n", error.c_str());
    return 2;
  }
  // The pointer doubles as the switch, and nullptr asks for no diagnostics. replayFrames has
  // returned before the first line is printed, so the text is complete when it is written after
  // the loop.
  std::string diagnostics;
  for (const std::string& line :
       penwise::tools::replayFrames(*script, diag ? &diagnostics : nullptr))
    std::printf("%s\n", line.c_str());
  if (diag) std::fputs(diagnostics.c_str(), stderr);
  return 0;
}
