// libFuzzer entry point for the recording reader: a recording comes with a user's bug report,
// so any bytes must be refused or read, never crash it or grow it without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/hid_recording.h"
#include "platform/virtual_unit/recording_playback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  penwise::platform::looksLikeHidRecording(text);
  auto parse = penwise::platform::parseHidRecording(text);
  if (!parse.ok()) return 0;
  for (const auto& e : parse.recording.events)
    if (e.bytes.empty() || e.bytes.size() > penwise::platform::kMaxRecordedReportBytes)
      std::abort();
  if (parse.recording.reportDescriptor.size() > penwise::platform::kMaxRecordedDescriptorBytes)
    std::abort();
  std::string why;
  penwise::vu::RecordingPlayback::make(parse.recording, why, [](const std::string&) {});
  return 0;
}
