// The whitespace-separated tokens of the settings files and their conversion to integers.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace penwise::tokens {

// A settings value or label longer than this is no setting; reading stops there, so that a
// file without white space is not gathered into memory whole.
inline constexpr size_t kMaxTokenLength = 4096;

enum class TokenRead { kToken, kEnd, kTooLong };

// White space of the C locale, whatever locale the application has set.
inline bool isBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline TokenRead nextToken(std::FILE* file, std::string& token) {
  token.clear();
  int c = std::getc(file);
  while (c != EOF && isBlank(c)) c = std::getc(file);
  if (c == EOF) return TokenRead::kEnd;
  while (c != EOF && !isBlank(c)) {
    if (token.size() == kMaxTokenLength) return TokenRead::kTooLong;
    token.push_back(static_cast<char>(c));
    c = std::getc(file);
  }
  return TokenRead::kToken;
}

// Takes one leading sign off `digits`; a second sign is left in place and makes the number fail.
inline bool takeSign(std::string_view& digits) {
  if (digits.empty() || (digits[0] != '+' && digits[0] != '-')) return false;
  bool negative = digits[0] == '-';
  digits.remove_prefix(1);
  return negative;
}

// The whole token must be the number: "12abc" is no 12, and a value that does not fit 32 bits
// is no value of the file rather than a wrapped-around one. Base 16 accepts an optional 0x.
inline std::optional<int32_t> toInteger(std::string_view token, int base) {
  std::string_view digits = token;
  bool negative = takeSign(digits);
  if (base == 16 && digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (magnitude > static_cast<uint64_t>(INT32_MAX) + 1) return std::nullopt;
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace penwise::tokens
