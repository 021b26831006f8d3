// Reading and writing preference values as JSON text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/preference_value.h"

namespace penwise::platform {

// Arrays and objects nested deeper than this are refused: a damaged or hostile file must not
// exhaust the stack of the reader.
inline constexpr int kMaxJsonDepth = 64;

// Reads one JSON value (RFC 8259, strictly: UTF-8 only, no comments, no trailing commas, no
// duplicate keys in one object, no number too large or too small for a double). Integers that
// fit 64 bits become integers, every other number a fractional one. None on any fault, with a short
// reason in `error` when it is given.
std::optional<PreferenceValue> parseJson(std::string_view text, std::string* error = nullptr);

// Writes `value` as indented JSON text ending in a newline. None when it holds what JSON cannot
// carry (a string that is not valid UTF-8, a number that is not finite) or what parseJson would
// refuse (nesting deeper than kMaxJsonDepth).
std::optional<std::string> writeJson(const PreferenceValue& value);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace penwise::platform
