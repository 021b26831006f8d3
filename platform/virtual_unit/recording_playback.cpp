// The recorded unit's answers, report by report, through the virtual unit's output responder.
#include "platform/virtual_unit/recording_playback.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/log.h"

namespace penwise::vu {
namespace {

// Answers a host from a recording: make() cuts the events into answers, one per recorded output
// report, and attachTo() installs a responder that runs State::respond for the host's output
// reports. respond() picks the next answer by position, sends it at once or, after a recorded Run,
// with due times, and moves the position on. Copies of a playback and its responders share one
// State, so they also share that position and the clock of the last Run.
bool isCommand(const ReportBytes& output, uint8_t command) {
  return output[0] == 1 && output[1] == command;
}

std::string hexOf(const ReportBytes& report) {
  std::string text;
  char two[4];
  for (uint8_t b : report) {
    std::snprintf(two, sizeof two, "%s%02x", text.empty() ? "" : " ", b);
    text += two;
  }
  return text;
}

}  // namespace

// The lock guards the fields that change during playback; answers, before, lengthMicros and log
// are set in make() and only read afterwards, so their readers go without it. log runs with the
// lock held, so it must not call answered() or playedOut().
struct RecordingPlayback::State {
  mutable std::mutex lock;
  std::vector<Answer> answers;
  std::vector<std::pair<int64_t, ReportBytes>> before;  // inputs before the first output report
  Log log;
  size_t next = 0;
  bool streaming = false;
  int64_t runMicros = 0;  // the recorded Run that the stream's times count from
  double runAtMs = 0;     // when the host sent its Run
  double lastDueMs = 0;   // of the timed reports handed over
  int64_t lengthMicros = 0;
  bool mismatchTold = false;
  bool endTold = false;

  void respond(VirtualUnit& unit, const ReportBytes& sent);
};

std::optional<RecordingPlayback> RecordingPlayback::make(const platform::HidRecording& recording,
                                                         std::string& why, Log log) {
  RecordingPlayback playback;
  playback.state_ = std::make_shared<State>();
  State& s = *playback.state_;
  s.log = log ? std::move(log)
              : [](const std::string& line) { platform::platformLog("%s", line.c_str()); };
  if (!recording.events.empty()) s.lengthMicros = recording.events.back().micros;
  for (const platform::RecordedEvent& e : recording.events) {
    // Checked before the copy, which takes report.size() bytes whatever the event holds. One
    // report of another size rejects the whole recording.
    if (e.bytes.size() != platform::kReportSize) {
      why = "line " + std::to_string(e.line) + ": a report of " + std::to_string(e.bytes.size()) +
            " bytes; the unit's have " + std::to_string(platform::kReportSize);
      return std::nullopt;
    }
    ReportBytes report{};
    std::memcpy(report.data(), e.bytes.data(), report.size());
    // An output report opens a new answer and an input report joins the newest one. The order in,
    // out, in, in, out gives one report in before and two answers, with two inputs and none.
    if (e.output) {
      s.answers.push_back({report, e.micros, e.line, {}});
    } else {
      (s.answers.empty() ? s.before : s.answers.back().inputs).emplace_back(e.micros, report);
    }
  }
  return playback;
}

void RecordingPlayback::attachTo(VirtualUnit& unit) const {
  // The responder holds its own reference, so the unit can go on answering after the playback
  // object is gone.
  std::shared_ptr<State> state = state_;
  unit.setOutputResponder(
      [state](VirtualUnit& u, const ReportBytes& sent) { state->respond(u, sent); });
}

size_t RecordingPlayback::answers() const {
  return state_->answers.size();
}

size_t RecordingPlayback::answered() const {
  std::lock_guard guard(state_->lock);
  return state_->next;
}

bool RecordingPlayback::playedOut() const {
  std::lock_guard guard(state_->lock);
  return state_->next >= state_->answers.size() && platform::monotonicMs() >= state_->lastDueMs;
}

std::chrono::microseconds RecordingPlayback::length() const {
  return std::chrono::microseconds(state_->lengthMicros);
}

ReportBytes RecordingPlayback::recordedOutput(size_t n) const {
  return state_->answers.at(n).output;
}

void RecordingPlayback::State::respond(VirtualUnit& unit, const ReportBytes& sent) {
  std::lock_guard guard(lock);
  if (next == 0)
    for (const auto& [micros, report] : before) unit.sendRawReport(report);
  if (next >= answers.size()) {
    if (!endTold)
      log("Recording playback: the host sends more output reports than the recording's " +
          std::to_string(answers.size()) + "; they get no answer");
    endTold = true;
    return;
  }
  // The position moves on even when the reports differ, and after the increment it is the 1-based
  // number that the message gives.
  const Answer& answer = answers[next++];
  if (sent != answer.output && !mismatchTold) {
    log("Recording playback: the host's output report " + std::to_string(next) + " (" +
        hexOf(sent) + ") is not the recording's (line " + std::to_string(answer.line) + ": " +
        hexOf(answer.output) + "); answering by position");
    mismatchTold = true;
  }
  // The recorded command decides, not the sent one, so the timing stays with the answers when the
  // host strays. The Run's own inputs are already timed; the Hold's go out at once.
  if (isCommand(answer.output, 'r')) {
    streaming = true;
    runMicros = answer.micros;
    runAtMs = platform::monotonicMs();
  } else if (isCommand(answer.output, 'p')) {
    streaming = false;
  }
  if (!streaming) {
    for (const auto& [micros, report] : answer.inputs) unit.sendRawReport(report);
    return;
  }
  std::vector<std::pair<double, ReportBytes>> due;
  due.reserve(answer.inputs.size());
  // Times count from the Run, even for answers to later commands. With the Run recorded at
  // 2,000,000 µs and sent at 500 ms, an input recorded at 2,008,000 µs is due at 508 ms.
  for (const auto& [micros, report] : answer.inputs)
    due.emplace_back(runAtMs + static_cast<double>(micros - runMicros) / 1000.0, report);
  if (!due.empty()) lastDueMs = std::max(lastDueMs, due.back().first);
  unit.sendRawReportsAt(due);
}

std::optional<RecordingPlayback> readRecordingPlayback(const std::string& path,
                                                       std::string& error) {
  platform::HidRecordingParse parse = platform::readHidRecordingFile(path);
  if (!parse.ok()) {
    error = parse.describe();
    return std::nullopt;
  }
  return RecordingPlayback::make(parse.recording, error);
}

}  // namespace penwise::vu
