// libFuzzer entry point for the "cam.dat" reader: a file is taken only when its first nine
// tokens are hexadecimal numbers within 32 bits, and then gives exactly their low bytes.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/camera.h"
#include "fuzz/memory_file.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The low byte of a token that is one signed hexadecimal number within 32 bits, worked out with
// the C library rather than with the reader's own helpers; -1 for any other token.
int lowByteOf(const std::string& token) {
  if (token.empty() || token.size() > 4096) return -1;
  size_t at = token[0] == '+' || token[0] == '-' ? 1 : 0;
  if (token.size() > at + 1 && token[at] == '0' && (token[at + 1] == 'x' || token[at + 1] == 'X'))
    at += 2;
  if (at == token.size()) return -1;
  for (size_t i = at; i < token.size(); ++i)
    if (!isHexDigit(token[i])) return -1;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(token.c_str(), &end, 16);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return -1;
  return static_cast<int>(static_cast<unsigned long long>(value) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile input(data, size);
  std::FILE* file = input.get();
  if (file == nullptr) return 0;
  std::string why;
  std::optional<penwise::CamSettings> cam = penwise::readCamSettings(file, &why);

  // The first nine tokens, split here by hand.
  std::vector<int> expected;
  std::string token;
  for (size_t i = 0; i <= size && expected.size() < 9; ++i) {
    char c = i < size ? static_cast<char>(data[i]) : ' ';
    if (!isBlank(c)) {
      token.push_back(c);
      continue;
    }
    if (token.empty()) continue;
    int low = lowByteOf(token);
    token.clear();
    if (low < 0) break;
    expected.push_back(low);
  }
  bool complete = expected.size() == 9;
  if (cam.has_value() != complete) std::abort();
  if (!cam) {
    if (why.empty()) std::abort();
    return 0;
  }
  for (int k = 0; k < 3; ++k) {
    const penwise::CamTriplet& t = (*cam)[k];
    if (t.reg != expected[3 * k] || t.high != expected[3 * k + 1] || t.low != expected[3 * k + 2])
      std::abort();
  }
  return 0;
}
