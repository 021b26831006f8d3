// The preference files' JSON, read and escaped by nlohmann-json, laid out as the files always were.
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace penwise::platform {

namespace {

using Json = nlohmann::json;

// Builds the value from the library's parse events, which is where the rules that the library
// does not hold to itself are kept: no duplicate key, a nesting limit, the integer and fractional
// kinds of a number, and no number that std::from_chars finds out of range (1e-400 included).
// The library's parser does not recurse, and this builder keeps its open containers in a vector,
// so a deeply nested text costs no stack.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(PreferenceValue(nullptr)); }
  bool boolean(bool value) { return add(PreferenceValue(value)); }
  bool number_integer(number_integer_t value) { return add(PreferenceValue(value)); }
  bool number_unsigned(number_unsigned_t value) {
    // A whole number past 64 signed bits is held as a fractional one; converting the value
    // rounds exactly as reading its text as a double does.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return add(PreferenceValue(static_cast<double>(value)));
    return add(PreferenceValue(static_cast<std::int64_t>(value)));
  }
  bool number_float(number_float_t, const string_t& text) {
    // Read again from the text: strtod, which the library uses, lets an underflow through.
    double real = 0;
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), real);
    if (status != std::errc() || end != text.data() + text.size() || !std::isfinite(real))
      return refuse("number out of range: " + text);
    return add(PreferenceValue(real));
  }
  bool string(string_t& text) { return add(PreferenceValue(std::move(text))); }
  bool binary(binary_t&) { return refuse("binary value"); }

  bool start_object(std::size_t) { return open(PreferenceDictionary{}); }
  bool key(string_t& key) {
    Open& top = open_.back();
    if (top.container.asDictionary()->find(key) != nullptr) return refuse("duplicate key " + key);
    top.key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(PreferenceArray{}); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& fault) {
    // The library's message without its "[json.exception.parse_error.101] " tag.
    std::string_view message = fault.what();
    if (size_t tag = message.find("] "); tag != std::string_view::npos)
      message.remove_prefix(tag + 2);
    return refuse(std::string(message));
  }

  std::optional<PreferenceValue> take() { return std::move(document_); }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    PreferenceValue container;
    std::string key;  // of the value that comes next, in a dictionary
  };

  bool refuse(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  bool open(PreferenceValue container) {
    if (open_.size() + 1 > static_cast<size_t>(kMaxJsonDepth)) return refuse("nested too deeply");
    open_.push_back({std::move(container), {}});
    return true;
  }

  bool close() {
    PreferenceValue done = std::move(open_.back().container);
    open_.pop_back();
    return add(std::move(done));
  }

  bool add(PreferenceValue value) {
    if (open_.empty()) {
      document_ = std::move(value);
      return true;
    }
    Open& top = open_.back();
    if (PreferenceArray* array = top.container.asArray())
      array->push_back(std::move(value));
    else
      top.container.asDictionary()->set(std::move(top.key), std::move(value));
    return true;
  }

  std::vector<Open> open_;
  std::optional<PreferenceValue> document_;
  std::string error_;
};

// The layout is nlohmann's dump(2) (two spaces a level, one element a line, `[]` and `{}` when
// empty), walked here only because the library writes a fractional number its own way: 100000.0
// where the files have always held 1e+05. Every other leaf, and every string's escapes and UTF-8
// check, are the library's.
class Writer {
 public:
  bool value(const PreferenceValue& value, int depth) {
    return std::visit([&](const auto& held) { return write(held, depth); }, value.storage());
  }

  std::string take() { return std::move(out_); }

 private:
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  // Throws nlohmann's type error for a string that is not valid UTF-8.
  bool leaf(const Json& value) {
    out_ += value.dump();
    return true;
  }

  bool write(std::nullptr_t, int) { return leaf(nullptr); }
  bool write(bool value, int) { return leaf(value); }
  bool write(std::int64_t value, int) { return leaf(value); }
  bool write(const std::string& text, int) { return leaf(text); }
  bool write(double value, int) {
    if (!std::isfinite(value)) return false;
    char buffer[64];
    auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (status != std::errc()) return false;
    std::string_view text(buffer, static_cast<size_t>(end - buffer));
    out_ += text;
    // Without a point or an exponent the number would be read back as an integer.
    if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    return true;
  }
  bool write(const PreferenceArray& array, int depth) {
    if (depth + 1 > kMaxJsonDepth) return false;
    if (array.empty()) return leaf(Json::array());
    out_.push_back('[');
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out_.push_back(',');
      newline(depth + 1);
      if (!value(array[i], depth + 1)) return false;
    }
    newline(depth);
    out_.push_back(']');
    return true;
  }
  bool write(const PreferenceDictionary& dictionary, int depth) {
    if (depth + 1 > kMaxJsonDepth) return false;
    if (dictionary.empty()) return leaf(Json::object());
    out_.push_back('{');
    bool first = true;
    for (const auto& entry : dictionary) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      leaf(entry.key);
      out_ += ": ";
      if (!value(entry.value, depth + 1)) return false;
    }
    newline(depth);
    out_.push_back('}');
    return true;
  }

  std::string out_;
};

}  // namespace

bool isValidUtf8(std::string_view text) {
  // The same check that the writer makes of every string, so that what passes here is written.
  try {
    Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

std::optional<PreferenceValue> parseJson(std::string_view text, std::string* error) {
  // The library takes a NUL for the end of the text and steps over a leading byte order mark;
  // neither is JSON.
  std::string reason;
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    reason = "NUL byte at offset " + std::to_string(nul);
  } else if (text.starts_with("\xEF\xBB\xBF")) {
    reason = "byte order mark";
  } else {
    Builder builder;
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
    reason = builder.error();
  }
  if (error != nullptr) *error = reason;
  return std::nullopt;
}

std::optional<std::string> writeJson(const PreferenceValue& value) {
  Writer writer;
  try {
    // A value nested deeper than the reader accepts is refused rather than written unreadable.
    if (!writer.value(value, 0)) return std::nullopt;
  } catch (const Json::type_error&) {
    return std::nullopt;  // a string that is not valid UTF-8
  }
  std::string text = writer.take();
  text.push_back('\n');
  return text;
}

}  // namespace penwise::platform
