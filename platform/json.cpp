// A small strict JSON reader and writer for preference files.
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace penwise::platform {

namespace {

// Length of the UTF-8 sequence at `text[at]`, or 0 when it is not a valid one.
size_t utf8SequenceLength(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  char32_t minimum;
  char32_t code;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<PreferenceValue> document() {
    skipBlanks();
    std::optional<PreferenceValue> value = parseValue(0);
    if (!value) return std::nullopt;
    skipBlanks();
    if (at_ != text_.size()) return fail("text after the value");
    return value;
  }

  const std::string& error() const { return error_; }

 private:
  std::nullopt_t fail(const char* reason) {
    if (error_.empty()) error_ = std::string(reason) + " at offset " + std::to_string(at_);
    return std::nullopt;
  }

  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<PreferenceValue> parseValue(int depth) {
    if (at_ >= text_.size()) return fail("missing value");
    switch (text_[at_]) {
      case '{':
        return parseObject(depth + 1);
      case '[':
        return parseArray(depth + 1);
      case '"': {
        std::optional<std::string> text = parseString();
        if (!text) return std::nullopt;
        return PreferenceValue(std::move(*text));
      }
      case 't':
        if (takeWord("true")) return PreferenceValue(true);
        return fail("bad literal");
      case 'f':
        if (takeWord("false")) return PreferenceValue(false);
        return fail("bad literal");
      case 'n':
        if (takeWord("null")) return PreferenceValue(nullptr);
        return fail("bad literal");
      default:
        return parseNumber();
    }
  }

  std::optional<PreferenceValue> parseObject(int depth) {
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    ++at_;  // '{'
    PreferenceDictionary dictionary;
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return PreferenceValue(std::move(dictionary));
    }
    for (;;) {
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return fail("expected a key");
      std::optional<std::string> key = parseString();
      if (!key) return std::nullopt;
      if (dictionary.find(*key) != nullptr) return fail("duplicate key");
      skipBlanks();
      if (at_ >= text_.size() || text_[at_] != ':') return fail("expected ':'");
      ++at_;
      skipBlanks();
      std::optional<PreferenceValue> value = parseValue(depth);
      if (!value) return std::nullopt;
      dictionary.set(std::move(*key), std::move(*value));
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return PreferenceValue(std::move(dictionary));
      }
      return fail("expected ',' or '}'");
    }
  }

  std::optional<PreferenceValue> parseArray(int depth) {
    if (depth > kMaxJsonDepth) return fail("nested too deeply");
    ++at_;  // '['
    PreferenceArray array;
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return PreferenceValue(std::move(array));
    }
    for (;;) {
      skipBlanks();
      std::optional<PreferenceValue> value = parseValue(depth);
      if (!value) return std::nullopt;
      array.push_back(std::move(*value));
      skipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return PreferenceValue(std::move(array));
      }
      return fail("expected ',' or ']'");
    }
  }

  std::optional<char32_t> parseHex4() {
    if (at_ + 4 > text_.size()) return std::nullopt;
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return code;
  }

  std::optional<std::string> parseString() {
    ++at_;  // '"'
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) return fail("unterminated string");
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        size_t length = utf8SequenceLength(text_, at_);
        if (length == 0) return fail("invalid UTF-8");
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (at_ >= text_.size()) return fail("unterminated escape");
      char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escape);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::optional<char32_t> code = parseHex4();
          if (!code) return fail("bad \\u escape");
          if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("lone low surrogate");
          if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (!takeWord("\\u")) return fail("lone high surrogate");
            std::optional<char32_t> low = parseHex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("lone high surrogate");
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, *code);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  std::optional<PreferenceValue> parseNumber() {
    size_t start = at_;
    auto digits = [&] {
      size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - first;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      return fail("unexpected character");
    }
    bool integral = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      integral = false;
      if (digits() == 0) return fail("digits expected after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      integral = false;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return fail("digits expected in the exponent");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (integral) {
      std::int64_t integer = 0;
      auto [end, status] = std::from_chars(first, last, integer);
      if (status == std::errc() && end == last) return PreferenceValue(integer);
    }
    double real = 0;
    auto [end, status] = std::from_chars(first, last, real);
    if (status != std::errc() || end != last || !std::isfinite(real))
      return fail("number out of range");
    return PreferenceValue(real);
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

class Writer {
 public:
  bool value(const PreferenceValue& value, int indent) {
    return std::visit([&](const auto& held) { return write(held, indent); }, value.storage());
  }

  std::string take() { return std::move(out_); }

 private:
  void newline(int indent) {
    out_.push_back('\n');
    out_.append(static_cast<size_t>(indent) * 2, ' ');
  }

  bool write(std::nullptr_t, int) {
    out_ += "null";
    return true;
  }
  bool write(bool value, int) {
    out_ += value ? "true" : "false";
    return true;
  }
  bool write(std::int64_t value, int) {
    out_ += std::to_string(value);
    return true;
  }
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
  bool write(const std::string& text, int) { return string(text); }
  bool write(const PreferenceArray& array, int indent) {
    if (indent + 1 > kMaxJsonDepth) return false;
    if (array.empty()) {
      out_ += "[]";
      return true;
    }
    out_.push_back('[');
    for (size_t i = 0; i < array.size(); ++i) {
      if (i > 0) out_.push_back(',');
      newline(indent + 1);
      if (!value(array[i], indent + 1)) return false;
    }
    newline(indent);
    out_.push_back(']');
    return true;
  }
  bool write(const PreferenceDictionary& dictionary, int indent) {
    if (indent + 1 > kMaxJsonDepth) return false;
    if (dictionary.empty()) {
      out_ += "{}";
      return true;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& entry : dictionary) {
      if (!first) out_.push_back(',');
      first = false;
      newline(indent + 1);
      if (!string(entry.key)) return false;
      out_ += ": ";
      if (!value(entry.value, indent + 1)) return false;
    }
    newline(indent);
    out_.push_back('}');
    return true;
  }

  bool string(std::string_view text) {
    if (!isValidUtf8(text)) return false;
    out_.push_back('"');
    for (char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out_ += escape;
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
    return true;
  }

  std::string out_;
};

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::optional<PreferenceValue> parseJson(std::string_view text, std::string* error) {
  Reader reader(text);
  std::optional<PreferenceValue> value = reader.document();
  if (!value && error != nullptr) *error = reader.error();
  return value;
}

std::optional<std::string> writeJson(const PreferenceValue& value) {
  // A value nested deeper than the reader accepts is refused rather than written unreadable.
  Writer writer;
  if (!writer.value(value, 0)) return std::nullopt;
  std::string text = writer.take();
  text.push_back('\n');
  return text;
}

}  // namespace penwise::platform
