// What the unit and the host said to each other, in the text form Linux HID developers use
// (hid-tools' hid-recorder), so that a user's bug report carries a file that plays back.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid.h"
#include "platform/line_fault.h"

namespace penwise::platform {

// The file, one item per line:
//   # TEXT                       a comment
//   R: LEN B0 B1 ...             the report descriptor: its length, then its bytes in hex
//   N: NAME                      the device's name
//   P: PATH                      its physical path
//   I: BUS VENDOR PRODUCT        bus, vendor and product identifiers in hex
//   E: SEC.USEC LEN B0 B1 ...    an input report (unit to host), SEC.USEC after the recording
//                                began (microseconds in six digits)
//   # O: SEC.USEC LEN B0 B1 ...  an output report (host to unit); hid-recorder has no line for
//                                these, so they ride in a comment other readers skip
// Output reports are written as the host hands them over, before the unit can answer.

inline constexpr size_t kMaxRecordedReportBytes = 64;
inline constexpr size_t kMaxRecordedDescriptorBytes = 4096;  // HID_MAX_DESCRIPTOR_SIZE
inline constexpr size_t kMaxRecordedLineChars = 16384;
inline constexpr size_t kMaxRecordedEvents = 2'000'000;  // an hour of streaming is under a million

struct RecordedEvent {
  bool output = false;  // host to unit
  int64_t micros = 0;   // after the recording began
  std::vector<uint8_t> bytes;
  int line = 0;  // from 1
};

struct HidRecording {
  std::vector<uint8_t> reportDescriptor;
  std::string name;
  std::string physicalPath;
  uint32_t bus = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::vector<RecordedEvent> events;  // in file order
};

struct HidRecordingParse : LineFault {
  HidRecording recording;  // empty after an error
};

// Whether a text is a recording rather than some other script: a line starts with "R:" or "E:".
bool looksLikeHidRecording(std::string_view text);
// Reads the text form; stops at the first faulty line. A recording has exactly one R: line,
// before any report; every length must match the bytes that follow it; times never go back.
HidRecordingParse parseHidRecording(std::string_view text);
// looksLikeHidRecording on a file's first megabyte; false for a file that cannot be read.
bool looksLikeHidRecordingFile(const std::string& path);
HidRecordingParse readHidRecordingFile(const std::string& path);

// Writes the text form as reports cross; any thread may call it.
class HidRecordingWriter {
 public:
  // `out` stays the caller's; every line is flushed as it is written, so that a program that
  // ends abruptly still leaves every report it saw.
  explicit HidRecordingWriter(FILE* out);

  // The header, once: later devices (a unit plugged in again) are named in a comment.
  void device(const HidDeviceInfo& info);
  void input(const Report& report);
  void output(const Report& report);
  void comment(std::string_view text);

 private:
  void event(const char* tag, const Report& report);

  std::mutex lock_;
  FILE* out_;
  bool headed_ = false;
  std::chrono::steady_clock::time_point began_;
};

// A HID service whose interfaces write every report read and written to a recording.
class RecordingHidService final : public HidService {
 public:
  // Neither is owned; both outlive the service and its interfaces.
  RecordingHidService(HidService& inner, HidRecordingWriter& writer)
      : inner_(inner), writer_(writer) {}

  int matching(uint32_t usagePage, uint32_t usage, std::vector<HidDeviceInfo>& out) override;
  std::unique_ptr<HidInterface> createInterface(const HidDeviceInfo& info) override;

 private:
  HidService& inner_;
  HidRecordingWriter& writer_;
};

}  // namespace penwise::platform
