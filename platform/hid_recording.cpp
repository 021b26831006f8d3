// Writing and reading the hid-recorder text form, and the HID service that records through it.
#include "platform/hid_recording.h"

#include <cerrno>
#include <charconv>
#include <fstream>

namespace penwise::platform {
namespace {

// A recording is read whole into memory; an hour of a unit streaming is a few tens of MB.
constexpr std::streamsize kMaxRecordingFileBytes = 256 << 20;

// A carriage return is dropped at the end only, which lets files with CRLF line ends parse like
// the others.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The words are views into `s`, so the text behind it must outlive them. Runs of blanks give no
// empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    size_t end = at;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end;
  }
  return out;
}

// Digits only, in the base, within `limit`; no sign, no prefix.
bool number(std::string_view word, int base, uint64_t limit, uint64_t& value) {
  // Twenty digits are enough for the largest uint64_t in decimal. from_chars reports overflow
  // itself, and the comparison with the end refuses a word with a tail, such as "12x".
  if (word.empty() || word.size() > 20) return false;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  return error == std::errc() && end == word.data() + word.size() && value <= limit;
}

// "LEN B0 B1 ...": the length, then exactly that many two-digit hex bytes.
bool lengthAndBytes(const std::vector<std::string_view>& w, size_t from, size_t maxLength,
                    std::vector<uint8_t>& bytes, std::string& why) {
  uint64_t length = 0;
  if (from >= w.size() || !number(w[from], 10, maxLength, length)) {
    why = "the length is not a whole number from 0 to " + std::to_string(maxLength);
    return false;
  }
  // The length word itself is not counted: "2 05 01" from 0 is three words, so 3 - 0 - 1 = 2 bytes
  // are given.
  size_t given = w.size() - from - 1;
  if (given != length) {
    why = "the length says " + std::to_string(length) + " bytes but " + std::to_string(given) +
          " follow";
    return false;
  }
  bytes.clear();
  for (size_t i = from + 1; i < w.size(); ++i) {
    uint64_t b = 0;
    // The size test refuses "5" and "005", which number alone would accept.
    if (w[i].size() != 2 || !number(w[i], 16, 0xFF, b)) {
      why = "byte " + std::to_string(i - from) + " is not two hexadecimal digits";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(b));
  }
  return true;
}

// "SEC.USEC", six digits of microseconds.
bool timestamp(std::string_view word, int64_t& micros) {
  size_t dot = word.find('.');
  uint64_t seconds = 0, fraction = 0;
  // Exactly six digits make the fraction a count of microseconds as it stands: "000012.000345"
  // gives 12 * 1000000 + 345 = 12000345. The limit on the seconds below keeps the sum well inside
  // int64_t.
  if (dot == std::string_view::npos || word.size() - dot - 1 != 6) return false;
  if (!number(word.substr(0, dot), 10, 999'999'999, seconds)) return false;
  if (!number(word.substr(dot + 1), 10, 999'999, fraction)) return false;
  micros = static_cast<int64_t>(seconds * 1'000'000 + fraction);
  return true;
}

// Reads the time at `at` and takes every later word as the length and bytes, so nothing may follow
// the report on its line. lengthAndBytes accepts a length of 0, which an R: line may have, so the
// empty report is refused here.
bool event(const std::vector<std::string_view>& w, size_t at, RecordedEvent& e, std::string& why) {
  if (at >= w.size() || !timestamp(w[at], e.micros)) {
    why = "the time is not SECONDS.MICROSECONDS (six digits)";
    return false;
  }
  if (!lengthAndBytes(w, at + 1, kMaxRecordedReportBytes, e.bytes, why)) return false;
  if (e.bytes.empty()) {
    why = "a report of no bytes";
    return false;
  }
  return true;
}

// Each byte brings its own leading space, so the result can be appended straight after a length.
// The buffer holds that space, two digits and the terminator.
void hex(std::string& line, const uint8_t* bytes, size_t n) {
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, " %02x", bytes[i]);
    line += two;
  }
}

}  // namespace

// Looks only at how lines begin, not at whether they are well formed, so a damaged recording is
// still recognised and parseHidRecording can name its faulty line. An output line alone does not
// count.
bool looksLikeHidRecording(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmed(text.substr(at, end - at));
    if (line.starts_with("R:") || line.starts_with("E:")) return true;
    at = end + 1;
  }
  return false;
}

HidRecordingParse parseHidRecording(std::string_view text) {
  HidRecordingParse result;
  HidRecording& r = result.recording;
  // Kept apart from the descriptor's bytes because "R: 0" is accepted and leaves them empty.
  bool described = false;
  int lineNumber = 0;
  // Clears the result before setting the fault, so that a caller never gets the events read before
  // the faulty line.
  auto fail = [&](int line, std::string why) {
    result = HidRecordingParse{};
    result.errorLine = line;
    result.error = std::move(why);
    return result;
  };
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    // Measured before trimming, so blanks and a carriage return count towards the limit.
    if (end - at > kMaxRecordedLineChars)
      return fail(lineNumber, "the line is longer than " + std::to_string(kMaxRecordedLineChars) +
                                  " characters");
    std::string_view line = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;

    // Output reports are written as comments, so they must be told apart before comments are
    // skipped. The match is exact: "#O:" without the space is an ordinary comment.
    bool isOutput = line.starts_with("# O:");
    if (line.front() == '#' && !isOutput) continue;
    if (line.size() < 2 || (line[1] != ':' && !isOutput))
      return fail(lineNumber, "not a recording line (R:, N:, P:, I:, E:, D: or a # comment)");
    char tag = isOutput ? 'O' : line.front();
    std::string_view rest = trimmed(line.substr(isOutput ? 4 : 2));
    std::vector<std::string_view> w = words(rest);
    std::string why;
    switch (tag) {
      case 'R':
        if (described) return fail(lineNumber, "a second R: line");
        if (!r.events.empty()) return fail(lineNumber, "the R: line comes after a report");
        if (!lengthAndBytes(w, 0, kMaxRecordedDescriptorBytes, r.reportDescriptor, why))
          return fail(lineNumber, "R: " + why);
        described = true;
        break;
      // N: and P: keep the rest of the line as one string, inner blanks included. A repeated line
      // replaces the earlier value.
      case 'N':
        r.name = std::string(rest);
        break;
      case 'P':
        r.physicalPath = std::string(rest);
        break;
      case 'I': {
        uint64_t bus = 0, vendor = 0, product = 0;
        if (w.size() != 3 || !number(w[0], 16, 0xFFFF, bus) || !number(w[1], 16, 0xFFFF, vendor) ||
            !number(w[2], 16, 0xFFFF, product))
          return fail(lineNumber, "I: wants the bus, vendor and product in hexadecimal");
        r.bus = static_cast<uint32_t>(bus);
        r.vendorId = static_cast<uint16_t>(vendor);
        r.productId = static_cast<uint16_t>(product);
        break;
      }
      case 'D': {
        uint64_t index = 0;
        // The limit of 0 is what restricts the index to the first device.
        if (w.size() != 1 || !number(w[0], 10, 0, index))
          return fail(lineNumber, "D: only one device (index 0) is played back");
        break;
      }
      case 'E':
      case 'O': {
        if (!described) return fail(lineNumber, "a report before the R: line");
        if (r.events.size() >= kMaxRecordedEvents)
          return fail(lineNumber, "more than " + std::to_string(kMaxRecordedEvents) + " reports");
        RecordedEvent e;
        e.output = tag == 'O';
        e.line = lineNumber;
        if (!event(w, 0, e, why)) return fail(lineNumber, std::string(1, tag) + ": " + why);
        // Input and output reports share one time line. Equal times pass: after 12000345 another
        // 12000345 is accepted, but 12000344 is not.
        if (!r.events.empty() && e.micros < r.events.back().micros)
          return fail(lineNumber, "the time goes back");
        r.events.push_back(std::move(e));
        break;
      }
      default:
        return fail(lineNumber, "not a recording line (R:, N:, P:, I:, E:, D: or a # comment)");
    }
  }
  // Can be known only at the end, so the fault carries the number of the last line, or 0 for an
  // empty text.
  if (!described) return fail(lineNumber, "no R: line (the report descriptor)");
  return result;
}

bool looksLikeHidRecordingFile(const std::string& path) {
  constexpr std::streamsize kLooked = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(kLooked), '\0');
  in.read(text.data(), kLooked);
  // A file shorter than the buffer makes read fail, yet gcount still tells how much arrived. It is
  // 0 when the file did not open, and the empty text then gives false. A last line cut off by the
  // limit does no harm, as only line beginnings matter.
  text.resize(static_cast<size_t>(in.gcount()));
  return looksLikeHidRecording(text);
}

HidRecordingParse readHidRecordingFile(const std::string& path) {
  HidRecordingParse result;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "cannot be read";
    return result;
  }
  // One byte more than the limit is asked for, which tells a file of exactly the limit from a
  // larger one.
  std::string text(static_cast<size_t>(kMaxRecordingFileBytes) + 1, '\0');
  in.read(text.data(), kMaxRecordingFileBytes + 1);
  if (in.gcount() > kMaxRecordingFileBytes) {
    result.error = "larger than " + std::to_string(kMaxRecordingFileBytes >> 20) + " MB";
    return result;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  return parseHidRecording(text);
}

HidRecordingWriter::HidRecordingWriter(FILE* out)
    : out_(out), began_(std::chrono::steady_clock::now()) {}

void HidRecordingWriter::device(const HidDeviceInfo& info) {
  std::lock_guard guard(lock_);
  // parseHidRecording refuses a second R: line, so a reopened unit gets a comment instead. began_
  // is left alone here, since restarting it would make the times go back.
  if (headed_) {
    std::fprintf(out_, "# the unit was opened again (%s)\n", info.path.c_str());
    std::fflush(out_);
    return;
  }
  headed_ = true;
  // Times count from the header, not from the writer's construction, so a wait for the unit does
  // not show in them.
  began_ = std::chrono::steady_clock::now();
  std::string r = "R: " + std::to_string(info.reportDescriptor.size());
  hex(r, info.reportDescriptor.data(), info.reportDescriptor.size());
  std::fprintf(out_, "%s\nN: %s\nP: %s\nI: %x %04x %04x\n", r.c_str(), info.name.c_str(),
               info.physicalPath.c_str(), info.bus, info.vendorId, info.productId);
  std::fflush(out_);
}

void HidRecordingWriter::input(const Report& report) {
  event("E:", report);
}

void HidRecordingWriter::output(const Report& report) {
  event("# O:", report);
}

void HidRecordingWriter::comment(std::string_view text) {
  std::lock_guard guard(lock_);
  // The precision is needed because a string_view need not end in a NUL.
  std::fprintf(out_, "# %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

void HidRecordingWriter::event(const char* tag, const Report& report) {
  std::lock_guard guard(lock_);
  // The clock is read under the lock, so the order of lines in the file is also the order of their
  // times. Read before it, two threads could write their lines the other way round and the parser
  // would refuse the recording.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - began_)
                    .count();
  std::string line = tag;
  char time[48];
  // 12000345 microseconds and an 8-byte report give " 000012.000345 8", and hex appends the bytes.
  std::snprintf(time, sizeof time, " %06lld.%06lld %zu", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000), kReportSize);
  line += time;
  hex(line, report, kReportSize);
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

namespace {

// Passes every call to the interface it owns and notes what crosses. The writer locks only while
// it writes a line, so a thread blocked in waitReport does not hold up another that sends an
// output report.
class RecordingInterface final : public HidInterface {
 public:
  RecordingInterface(std::unique_ptr<HidInterface> inner, HidDeviceInfo info,
                     HidRecordingWriter& writer)
      : inner_(std::move(inner)), info_(std::move(info)), writer_(writer) {}

  int open() override {
    int result = inner_->open();
    // Written only after a successful open, so failed attempts leave no header. Each later success
    // reaches the writer again and becomes its "opened again" comment.
    if (result == 0) writer_.device(info_);
    return result;
  }
  int close() override { return inner_->close(); }
  ReportWait waitReport(Report& report, std::chrono::microseconds timeout) override {
    ReportWait result = inner_->waitReport(report, timeout);
    // The other outcomes copy no report out, so there is nothing to record.
    if (result == ReportWait::Report) writer_.input(report);
    return result;
  }
  // Written before it is sent: the unit's answer may be read before the send returns.
  int setOutputReport(const Report& report, std::chrono::milliseconds timeout) override {
    writer_.output(report);
    int result = inner_->setOutputReport(report, timeout);
    // The report's line is already in the file and stays there, so the failure is added as a
    // comment, which the parser skips. The result is a negative errno, hence the sign change.
    if (result != 0)
      writer_.comment("the unit did not take the output report above (error " +
                      std::to_string(-result) + ")");
    return result;
  }
  void interrupt() override { inner_->interrupt(); }

 private:
  std::unique_ptr<HidInterface> inner_;
  // A copy, because open may come long after the caller's list of devices has gone.
  const HidDeviceInfo info_;
  HidRecordingWriter& writer_;
};

}  // namespace

int RecordingHidService::matching(uint32_t usagePage, uint32_t usage,
                                  std::vector<HidDeviceInfo>& out) {
  return inner_.matching(usagePage, usage, out);
}

std::unique_ptr<HidInterface> RecordingHidService::createInterface(const HidDeviceInfo& info) {
  auto inner = inner_.createInterface(info);
  // Null is passed on rather than wrapped, so callers can still tell that the interface cannot be
  // had.
  if (!inner) return nullptr;
  return std::make_unique<RecordingInterface>(std::move(inner), info, writer_);
}

}  // namespace penwise::platform
