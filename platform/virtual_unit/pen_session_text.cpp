// Reads pen sessions from their text form, so that a faulty line is named rather than played.
#include "platform/virtual_unit/pen_session_text.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace penwise::vu {
namespace {

constexpr double kWordLimitU = 2048;  // a U word holds U x 32 < 65536
constexpr double kWordLimitV = 4096;  // a V word holds V x 16
// 16 x 1048576 = 16777216 bytes.
constexpr size_t kMaxFileBytes = 16u << 20;

// The words of one line, taken from the left; the first fault ends the line.
class LineWords {
 public:
  // The words are views into `line`, so the text behind it must outlive this object. Counting \r
  // as a blank lets lines ending in \r\n parse like those ending in \n.
  explicit LineWords(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\v\f";
    for (size_t at = 0;;) {
      at = line.find_first_not_of(kBlanks, at);
      if (at == std::string_view::npos) break;
      size_t end = line.find_first_of(kBlanks, at);
      if (end == std::string_view::npos) end = line.size();
      words_.push_back(line.substr(at, end - at));
      at = end;
    }
  }

  bool empty() const { return words_.empty(); }
  bool more() const { return at_ < words_.size(); }
  bool nextIs(std::string_view word) const { return more() && words_[at_] == word; }
  void skip() { ++at_; }
  const std::string& error() const { return error_; }

  // Does not check for a word: callers must first see that the line is not empty or that more()
  // holds.
  std::string_view keyword() { return words_[at_++]; }

  double decimal(const char* name, double low, double high, bool highIncluded) {
    std::string_view word;
    if (!take(name, word)) return 0;
    double value = 0;
    // The whole word must be consumed, so "1.5x" is refused although from_chars reads 1.5 from it.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc::result_out_of_range) {
      fail(std::string(name) + " is too large or too small for a number: '" + std::string(word) +
           "'");
      return 0;
    }
    // from_chars accepts "inf" and "nan" without an error. NaN must be caught here, because each
    // comparison in the range test below would be false for it.
    if (ec == std::errc{} && end == word.data() + word.size() && !std::isfinite(value)) {
      fail(std::string(name) + " is not a finite number: '" + std::string(word) + "'");
      return 0;
    }
    if (ec != std::errc{} || end != word.data() + word.size()) {
      fail(std::string(name) + " is not a number: '" + std::string(word) + "'");
      return 0;
    }
    // Camera limits exclude the upper end: U = 2048 would need 2048 x 32 = 65536, one more than a
    // word holds. Screen limits include both ends.
    if (value < low || value > high || (value == high && !highIncluded)) {
      std::ostringstream text;
      text << name << " " << word << " is outside " << low << (highIncluded ? " to " : " to below ")
           << high;
      fail(text.str());
      return 0;
    }
    return value;
  }

  double screen(const char* name) {
    return decimal(name, -kMaxScreenCoordinate, kMaxScreenCoordinate, true);
  }

  // A whole number, decimal or 0x hexadecimal.
  uint32_t whole(const char* name, uint32_t high, bool hexAllowed) {
    std::string_view word;
    if (!take(name, word)) return 0;
    int base = 10;
    std::string_view digits = word;
    // "0x1F" is read as "1F" in base 16, giving 31. A bare "0x" fails the length test, is read as
    // decimal and is refused at the x.
    if (hexAllowed && digits.size() > 2 && digits[0] == '0' &&
        (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    // Parsed in 64 bits so that 4294967296 is compared with `high` and refused, not wrapped to 0.
    // A minus sign is refused because the type is unsigned.
    uint64_t value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec == std::errc{} && end == digits.data() + digits.size() && value <= high)
      return static_cast<uint32_t>(value);
    fail(std::string(name) + " must be a whole number from 0 to " + std::to_string(high) + ": '" +
         std::string(word) + "'");
    return 0;
  }

  // Refuses a count out of range, where PenSession would clamp it: a drag of 1 frame is a fault in
  // text but becomes 2 frames in code.
  int frames(int least) {
    std::string_view word;
    if (!take("frame count", word)) return 0;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc{} && end == word.data() + word.size() && value >= least &&
        value <= kMaxActionFrames)
      return static_cast<int>(value);
    fail("frame count must be a whole number from " + std::to_string(least) + " to " +
         std::to_string(kMaxActionFrames) + ": '" + std::string(word) + "'");
    return 0;
  }

  // An optional frame count: present unless the line ends or a modifier follows.
  int framesOr(int fallback, int least) {
    // "tap 10 20 second 5 5" therefore keeps the default of 3 frames, and "second" is left for the
    // modifier step.
    if (!more() || nextIs("second")) return fallback;
    return frames(least);
  }

  void fail(std::string message) {
    // Keeps the first fault, which is the one reported for the line.
    if (error_.empty()) error_ = std::move(message);
  }

 private:
  bool take(const char* name, std::string_view& word) {
    // After a fault every reader returns 0 and consumes nothing, so parseAction can read all its
    // operands in a row and look at the error once at the end.
    if (!error_.empty()) return false;
    if (!more()) {
      fail(std::string("missing ") + name);
      return false;
    }
    word = words_[at_++];
    return true;
  }

  std::vector<std::string_view> words_;
  size_t at_ = 0;
  std::string error_;
};

// One action line into `session`; the fault, or an empty text.
std::string parseAction(LineWords& line, PenSession& session) {
  // The action is added to the session even when an operand was faulty; the caller must discard
  // the session if an error comes back.
  const std::string_view action = line.keyword();
  bool cameraUnits = false;
  bool secondAllowed = true;
  if (action == "touch" || action == "hold") {
    // Operands are read into variables first because declarators are evaluated left to right,
    // while the order of function arguments is unspecified and could swap X and Y.
    const double x = line.screen("X"), y = line.screen("Y");
    const int n = line.frames(1);
    session.touch(x, y, n);
  } else if (action == "tap") {
    const double x = line.screen("X"), y = line.screen("Y");
    const int n = line.framesOr(kTapFrames, 1);
    session.tap(x, y, n);
  } else if (action == "tripletap") {
    const double x = line.screen("X"), y = line.screen("Y");
    session.tripleTap(x, y);
  } else if (action == "drag") {
    const double x0 = line.screen("X0"), y0 = line.screen("Y0");
    const double x1 = line.screen("X1"), y1 = line.screen("Y1");
    const int n = line.frames(2);
    session.drag(x0, y0, x1, y1, n);
  } else if (action == "target") {
    const double x = line.screen("X"), y = line.screen("Y");
    session.target(x, y);
  } else if (action == "lift") {
    session.lift(line.frames(1));
  } else if (action == "camera") {
    const double u = line.decimal("U", 0, kWordLimitU, false);
    const double v = line.decimal("V", 0, kWordLimitV, false);
    const int n = line.framesOr(1, 1);
    session.camera(u, v, n);
    cameraUnits = true;
  } else if (action == "words") {
    DataFrameWords w;
    w.u1 = static_cast<uint16_t>(line.whole("A", 0xFFFF, true));
    w.v1 = static_cast<uint16_t>(line.whole("B", 0xFFFF, true));
    w.uSum = static_cast<uint16_t>(line.whole("C", 0xFFFF, true));
    w.vSum = static_cast<uint16_t>(line.whole("D", 0xFFFF, true));
    w.first = static_cast<uint8_t>(line.whole("S1", 0xFF, true));
    w.both = static_cast<uint8_t>(line.whole("S2", 0xFF, true));
    const int n = line.framesOr(1, 1);
    session.words(w, n);
    secondAllowed = false;
  } else if (action == "bytes") {
    std::vector<uint8_t> bytes;
    // The error test ends the loop at the first refused word; further reads would only append
    // zeros up to the size limit.
    while (line.more() && !line.nextIs("second") && line.error().empty() &&
           bytes.size() < kMaxRawFrameBytes)
      bytes.push_back(static_cast<uint8_t>(line.whole("byte", 0xFF, true)));
    if (bytes.empty()) line.fail("missing byte");
    // Words left after a full frame get this message here, before the general "unexpected" check
    // below can claim them.
    if (line.error().empty() && line.more() && !line.nextIs("second"))
      return "a frame of bytes holds at most " + std::to_string(kMaxRawFrameBytes) + " bytes";
    session.bytes(std::move(bytes));
    secondAllowed = false;
  } else {
    return "unknown action '" + std::string(action) + "'";
  }

  // "second" is handled once for all actions, after their own operands, so it has to come last on
  // the line.
  if (line.error().empty() && line.nextIs("second")) {
    if (!secondAllowed) return "'" + std::string(action) + "' takes no second spot";
    line.skip();
    double x, y;
    if (cameraUnits) {
      x = line.decimal("second U", 0, kWordLimitU, false);
      y = line.decimal("second V", 0, kWordLimitV, false);
    } else {
      x = line.screen("second X");
      y = line.screen("second Y");
    }
    // Applies to everything the action added, so on a "target" line both the lift and the touch
    // get the spot.
    session.second(x, y);
  }
  // Catches surplus operands: "lift 3 4" reads 3 as the count and reports "unexpected '4'".
  if (line.error().empty() && line.more()) {
    const std::string_view extra = line.keyword();
    return "unexpected '" + std::string(extra) + "'";
  }
  return line.error();
}

}  // namespace

PenSessionParse parsePenSession(std::string_view text) {
  PenSessionParse result;
  int number = 0;
  // `at` moves one past each line end, so the loop stops once it passes text.size(). Empty text
  // makes one pass over an empty line and yields an empty session without an error.
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view content = text.substr(at, end - at);
    at = end + 1;
    // Counted before blank and comment lines are skipped, so errorLine is the line's position in
    // the text, starting from 1.
    ++number;
    // A # starts a comment wherever it stands, even inside a word.
    if (const size_t hash = content.find('#'); hash != std::string_view::npos)
      content = content.substr(0, hash);
    LineWords line(content);
    if (line.empty()) continue;
    std::string error = parseAction(line, result.session);
    if (!error.empty()) {
      // Parsing is all or nothing: actions from earlier good lines are dropped too, so a faulty
      // script is never half played.
      result.session = PenSession{};
      result.errorLine = number;
      result.error = std::move(error);
      return result;
    }
  }
  return result;
}

PenSessionParse readPenSessionFile(const std::string& path) {
  PenSessionParse failed;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    failed.error = "cannot open '" + path + "'";
    return failed;
  }
  std::string text;
  char chunk[65536];
  // The last, short read sets the stream's fail state but still delivers bytes, so gcount() is
  // tested as well; without it the tail of the file would be lost.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(file.gcount()));
    // Checked after each chunk, so an oversized file is given up at most 65536 bytes past the
    // limit.
    if (text.size() > kMaxFileBytes) {
      failed.error = "'" + path + "' is larger than " + std::to_string(kMaxFileBytes) + " bytes";
      return failed;
    }
  }
  // End of file also ends the loop, but only a real read error sets bad().
  if (file.bad()) {
    failed.error = "cannot read '" + path + "'";
    return failed;
  }
  return parsePenSession(text);
}

}  // namespace penwise::vu
