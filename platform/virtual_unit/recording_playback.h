// A virtual unit that answers as a recorded unit did, so that a user's recording of a
// misbehaving unit becomes a run of the driver, a demo or a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hid_recording.h"
#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {

// The recording is cut at each output report: the input reports after an output report and
// before the next one are the unit's answer to it. The host's n-th output report gets the n-th
// answer, whatever it sent. Answers are queued at once, except while the recorded unit was
// streaming (from a Run 'r' to a Hold 'p'): then each report comes at its recorded time after
// the Run, in real time like every frame the virtual unit streams. The first output report
// that differs from the recording's is logged once; answers past the recording's end are none.
class RecordingPlayback {
 public:
  using Log = std::function<void(const std::string& line)>;

  // None, with the reason in `why`, for a recording the unit cannot play: a report that is not
  // of the unit's 8 bytes. `log` takes the playback's notes; the platform log by default.
  static std::optional<RecordingPlayback> make(const platform::HidRecording& recording,
                                               std::string& why, Log log = {});

  // Becomes the unit's output responder, in place of its firmware.
  void attachTo(VirtualUnit& unit) const;

  size_t answers() const;
  // How many of the host's output reports have been answered so far.
  size_t answered() const;
  // Every answer handed to the unit and the last of its timed reports due.
  bool playedOut() const;
  // From the recording's start to its last report.
  std::chrono::microseconds length() const;
  // The n-th output report of the recording (from 0).
  ReportBytes recordedOutput(size_t n) const;

 private:
  struct Answer {
    ReportBytes output{};
    int64_t micros = 0;
    int line = 0;
    std::vector<std::pair<int64_t, ReportBytes>> inputs;  // recorded time, report
  };
  struct State;
  std::shared_ptr<State> state_;
};

// A recording that is a virtual unit's: the driver, the demo and the replay tool take a file of
// either kind. Reads the file whole; `error` names the line and the fault.
std::optional<RecordingPlayback> readRecordingPlayback(const std::string& path, std::string& error);

}  // namespace penwise::vu
