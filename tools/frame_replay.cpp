// Frame replay on the recording back end.
#include "tools/frame_replay.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/recording_events.h"

namespace penwise::tools {

namespace {

// Takes a whole word first and requires strtod to use all of it, so "1x" is refused and not read
// as 1. The finite check refuses "nan" and "inf", and also "1e999", which overflows to infinity.
// The value may have been overwritten even when the result is false.
bool readDouble(std::istringstream& words, double& value) {
  std::string word;
  if (!(words >> word)) return false;
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end && *end == '\0' && end != word.c_str() && std::isfinite(value);
}

// Consumes a word if there is one, so it has to be the last check on a line. It is also true after
// a failed read: for "mode" alone it finds nothing left, and the line is then refused as an
// unknown mode with an empty name.
bool onlySpaceLeft(std::istringstream& words) {
  std::string rest;
  return !(words >> rest);
}

std::string lineError(int number, const std::string& why) {
  return "line " + std::to_string(number) + ": " + why;
}

}  // namespace

// Reads two header lines in fixed order, mode then backend, and takes each later line as one
// frame. The first fault ends the reading with its line number in the error, which is left
// untouched on success. A script with headers but no frames is accepted.
std::optional<ReplayScript> parseReplayScript(std::istream& in, std::string& error) {
  ReplayScript script;
  std::string line;
  int number = 0;
  int header = 0;  // header lines read so far
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string first;
    // Blank lines are allowed anywhere but still counted, so that error messages match the line
    // numbers of the file.
    if (!(words >> first)) continue;
    if (header == 0) {
      std::string mode;
      words >> mode;
      if (first != "mode" || !onlySpaceLeft(words)) {
        error = lineError(number, "expected \"mode plain|hold|gesture\"");
        return std::nullopt;
      }
      if (mode == "plain")
        script.mode = ReplayMode::Plain;
      else if (mode == "hold")
        script.mode = ReplayMode::Hold;
      else if (mode == "gesture")
        script.mode = ReplayMode::Gesture;
      else {
        error = lineError(number, "unknown mode \"" + mode + "\"");
        return std::nullopt;
      }
      ++header;
      continue;
    }
    if (header == 1) {
      std::string backend;
      words >> backend;
      if (first != "backend" || !onlySpaceLeft(words) ||
          (backend != "hid" && backend != "window")) {
        error = lineError(number, "expected \"backend hid|window\"");
        return std::nullopt;
      }
      script.backend = backend == "hid" ? ReplayBackend::Hid : ReplayBackend::Window;
      ++header;
      continue;
    }
    ReplayFrame frame;
    // The first word is compared as text, not as a number, so "01" or "1.0" is refused.
    if (first == "0") {
      if (!onlySpaceLeft(words)) {
        error = lineError(number, "a frame without a spot is \"0\" alone");
        return std::nullopt;
      }
    } else if (first == "1") {
      frame.spot = true;
      if (!readDouble(words, frame.x) || !readDouble(words, frame.y) || !onlySpaceLeft(words)) {
        error = lineError(number, "a spot is \"1 X Y\" with two finite numbers");
        return std::nullopt;
      }
    } else {
      error = lineError(number, "a frame is \"0\" or \"1 X Y\"");
      return std::nullopt;
    }
    script.frames.push_back(frame);
  }
  if (header < 2) {
    error =
        lineError(number + 1, header == 0 ? "missing \"mode\" line" : "missing \"backend\" line");
    return std::nullopt;
  }
  return script;
}

// Pointer calls and pauses go into one list in the order they happen, each with the number of the
// frame that caused it. The engine's state is global, so two replays must not run at the same
// time, nor one beside a running engine.
std::vector<std::string> replayFrames(const ReplayScript& script, std::string* diagnostics) {
  std::vector<std::string> lines;
  auto prefix = [] { return "F " + std::to_string(frameCnt.load()) + " "; };
  platform::RecordingEvents recorder(
      [&](const std::string& call) { lines.push_back(prefix() + call); });

  // Only the machines run: every other part of the engine stays as it was, and is put back.
  DeviceServices savedServices = gServices;
  bool savedPath = macosx10_3;
  uint32_t savedConnect = gConnection.connect;
  int32_t savedDoubleK = gSettings.doubleK, savedRSimu = gSettings.RSimu;
  double savedScale = platform::timeScale();

  // Starts the machines from a known state, so that a script gives the same lines whatever was
  // replayed before it.
  resetPointerMachinesForTest();
  resetFrameDispatchForTest();
  gCalibration.CalibBStart = 0;
  gCalibration.InCalibB = 0;
  frameCnt = 0;
  SPOT = SpotRecord{};
  // At most one of the two settings is on: gesture mode sets doubleK, hold mode sets RSimu, and
  // plain mode leaves both at 0.
  gSettings.doubleK = script.mode == ReplayMode::Gesture ? 1 : 0;
  gSettings.RSimu = script.mode == ReplayMode::Hold ? 1 : 0;
  // Both services are the same recorder, so calls are caught whichever path macosx10_3 selects
  // below.
  gServices.eventService = &recorder;
  gServices.windowEvents = &recorder;
  macosx10_3 = script.backend == ReplayBackend::Window;
  gConnection.connect = recorder.open();
  // The machines' pauses are part of what they do: shown, but not waited for in full.
  platform::setTimeScale(1e-3);
  // The observer refers to local variables and must be removed before the function returns. A
  // pause of 20 during the third frame is recorded as "F 3 pause 20".
  platform::setSleepObserver([&](double ms) {
    char text[64];
    std::snprintf(text, sizeof text, "pause %g", ms);
    lines.push_back(prefix() + text);
  });

  {
    platform::DiagCapture log;
    for (const ReplayFrame& frame : script.frames) {
      // Counted before the machines run, so the first frame's lines begin with "F 1".
      frameCnt.fetch_add(1);
      if (frame.spot) {
        SPOT.x = frame.x;
        SPOT.y = frame.y;
        SPOT.status = 1;
      } else {
        // Only the status changes, so during a lift SPOT keeps the position of the last frame that
        // had a spot.
        SPOT.status = 0;
      }
      SignB(frame.spot ? 1 : 0);
    }
    // The text has to be taken inside this block, while the capture still exists.
    if (diagnostics) *diagnostics = log.text();
  }

  platform::setSleepObserver(nullptr);
  platform::setTimeScale(savedScale);
  gConnection.connect = savedConnect;
  macosx10_3 = savedPath;
  gServices = savedServices;
  gSettings.doubleK = savedDoubleK;
  gSettings.RSimu = savedRSimu;
  return lines;
}

}  // namespace penwise::tools
