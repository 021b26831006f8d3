// Runs the driver's engine against a virtual unit with a pen on its board, or answering as a
// recorded unit did, and shows what it did: the driver's diagnostic lines and every pointer
// event on standard output, a short account on standard error.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/settings.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "platform/hid_recording.h"
#include "platform/log.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/pen_player.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/virtual_unit/recording_playback.h"
#include "tools/stored_calibration.h"
#include "tools/unit_run.h"

using namespace penwise;

namespace {

// What the pen does unless a session file is given: a stroke, a tap, a triple tap (a right
// click with the default settings), each followed by a lift.
const char kDefaultSession[] =
    "# a stroke across the screen\n"
    "drag 300 300 1300 700 40\n"
    "lift 10\n"
    "# a tap: a click once the gesture watch gives it up\n"
    "tap 960 540\n"
    "lift 10\n"
    "# three quick taps: a right click\n"
    "tripletap 600 400\n"
    "lift 30\n";

size_t countLines(const std::vector<std::string>& lines, const std::string& what) {
  size_t n = 0;
  for (const auto& l : lines)
    if (l.rfind(what, 0) == 0) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // A file is a pen session or a recording of a unit (penwise-record).
  std::optional<vu::RecordingPlayback> playback;
  vu::PenSessionParse session = vu::parsePenSession(kDefaultSession);
  if (argc > 1 && platform::looksLikeHidRecordingFile(argv[1])) {
    std::string error;
    playback = vu::readRecordingPlayback(argv[1], error);
    if (!playback) {
      std::fprintf(stderr, "penwise-demo: %s: %s\n", argv[1], error.c_str());
      return 2;
    }
  } else if (argc > 1) {
    session = vu::readPenSessionFile(argv[1]);
  }
  if (!session.ok()) {
    std::fprintf(stderr, "penwise-demo: %s: %s\n", argv[1], session.describe().c_str());
    return 2;
  }

  // Every pointer event, as it is posted, among the driver's lines.
  std::mutex lock;
  std::vector<std::string> lines;
  platform::RecordingEvents events([&](const std::string& line) {
    platform::diagLine("==> pointer: " + line);
    std::lock_guard guard(lock);
    lines.push_back(line);
  });

  // A unit calibrated for its camera, or one that answers as the recorded unit did.
  auto unit = std::make_shared<vu::VirtualUnit>();
  vu::PenPlayer pen;
  tools::prepareToolUnit(*unit, pen, 1920, 1080);
  if (playback) playback->attachTo(*unit);

  tools::UnitRun run = tools::runEngineOnUnit(unit, &events, [&] {
    if (playback) {
      auto bound = std::chrono::steady_clock::now() + playback->length() + std::chrono::seconds(30);
      while (!playback->playedOut() && std::chrono::steady_clock::now() < bound)
        platform::sleepMs(20);
    } else {
      platform::sleepMs(400);  // the tracking loop's first pause
      pen.play(session.session);
      pen.waitUntilIdle(std::chrono::seconds(60));
    }
    platform::sleepMs(300);
  });

  std::lock_guard guard(lock);
  size_t presses = countLines(lines, "click left down"),
         releases = countLines(lines, "click left up"),
         rightClicks = countLines(lines, "click right down"), moves = countLines(lines, "move");
  std::fprintf(stderr,
               "\n--- demo: unit type 0x%02x version %d; %d arrival(s), %d removal(s); the %s "
               "played %llu frames; the driver posted %zu moves, %zu left presses, %zu left "
               "releases and %zu right clicks ---\n",
               gSettings.HW_Type, gSettings.HW_Ver, run.arrivals, run.removals,
               playback ? "recording" : "pen",
               static_cast<unsigned long long>(playback ? frameCnt.load() : pen.framesPlayed()),
               moves, presses, releases, rightClicks);
  bool ok = run.arrivals == 1 && run.removals == 1 && run.running && presses == releases &&
            (argc > 1 || (presses == 2 && rightClicks == 1));
  return ok ? 0 : 1;
}
