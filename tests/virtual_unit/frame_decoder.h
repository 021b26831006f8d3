// The host's reading of the unit's frames, written from the frame layout alone, for checking
// what the pen-session player sends.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/wire.h"

namespace penwise::test {

struct DecodedFrame {
  bool data = false;                    // a data frame; false for a frame with no spot
  uint16_t a = 0, b = 0, c = 0, d = 0;  // the words, unscrambled
  uint8_t byte8 = 0, byte9 = 0;

  bool firstSpot() const { return data && byte8 != 0; }
  bool secondSpot() const { return data && byte9 != byte8; }
  double u1() const { return a / 32.0; }
  double v1() const { return b / 16.0; }
  // The differences as unsigned 32-bit numbers: a sum below the first spot gives a huge value.
  double u2() const { return static_cast<uint32_t>(c - a) / 32.0; }
  double v2() const { return static_cast<uint32_t>(d - b) / 16.0; }
};

// std::nullopt for bytes that are not exactly one frame.
inline std::optional<DecodedFrame> decodeFrame(const std::vector<uint8_t>& f) {
  if (f.size() == 1 && f[0] == 0xFF) return DecodedFrame{};
  if (f.size() != 11 || f[0] != 0xFE) return std::nullopt;
  auto word = [&](int at) { return static_cast<uint16_t>(f[1 + at] << 8 | f[2 + at]); };
  DecodedFrame d;
  d.data = true;
  d.a = word(0) ^ wire::unitProfile().maskU;
  d.b = word(2) ^ wire::unitProfile().maskV;
  d.c = word(4) ^ wire::unitProfile().maskU;
  d.d = word(6) ^ wire::unitProfile().maskV;
  d.byte8 = f[9];
  d.byte9 = f[10];
  return d;
}

// Cuts a byte stream into frames as the host finds them: a marker and what it carries. Bytes
// that are no marker come out as frames of their own, so that a test sees them.
class FrameSplitter {
 public:
  void feed(uint8_t byte, std::vector<std::vector<uint8_t>>& out) {
    if (!partial_.empty()) {
      partial_.push_back(byte);
      if (partial_.size() == 11) {
        out.push_back(partial_);
        partial_.clear();
      }
    } else if (byte == 0xFE) {
      partial_.push_back(byte);
    } else {
      out.push_back({byte});
    }
  }

 private:
  std::vector<uint8_t> partial_;
};

}  // namespace penwise::test
