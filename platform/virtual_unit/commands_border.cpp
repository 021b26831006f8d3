// The firmware's 'g' and 'B': the border table and the stray light; and the data frame of a spot.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/virtual_unit/virtual_unit.h"
#include "platform/wire.h"

namespace penwise::vu {
namespace {

constexpr size_t kWords = wire::kBorderAddends.size();
constexpr size_t kMessageBytes = 2 * kWords + 2;  // the words, then their sum
constexpr uint8_t kReady = 0xBB;
// The ready reply's other two bytes: the size of the message the unit now expects.
constexpr uint8_t kExpectHigh = static_cast<uint8_t>(kMessageBytes >> 8);
constexpr uint8_t kExpectLow = static_cast<uint8_t>(kMessageBytes & 0xFF);
constexpr uint8_t kStored = 0x11;
constexpr uint8_t kRefused = 0x22;  // the message did not add up; the old table stays

// 'g': answers whether it is ready, then takes the message: 319 scrambled words and their sum.
class BorderTableHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    const uint8_t ready = unit.borderReadyOverride().value_or(kReady);
    const std::array<uint8_t, 3> answer = {ready, kExpectHigh, kExpectLow};
    unit.reply(answer);
    return ready == kReady ? kMessageBytes : 0;
  }

  void onBlock(VirtualUnit& unit, std::span<const uint8_t> message) override {
    uint32_t sum = 0;
    VirtualUnit::BorderTable table;
    for (size_t i = 0; i < kWords; ++i) {
      const uint32_t word = static_cast<uint32_t>(message[2 * i]) << 8 | message[2 * i + 1];
      sum += word;
      const uint32_t plain = (word - wire::kBorderAddends[i]) & 0xFFFF;
      table.left[i] = static_cast<uint8_t>(plain >> 8);
      table.right[i] = static_cast<uint8_t>(plain & 0xFF);
    }
    const bool intact = message[kMessageBytes - 2] == static_cast<uint8_t>(sum >> 8) &&
                        message[kMessageBytes - 1] == static_cast<uint8_t>(sum & 0xFF);

    std::array<uint8_t, 4> answer;
    if (auto fault = unit.borderConfirmationOverride()) {
      answer = *fault;
    } else if (intact) {
      unit.setBorderTable(table);
      answer.fill(kStored);
    } else {
      answer.fill(kRefused);
    }
    unit.reply(answer);
  }
};

// 'B': the unit masks out the light it sees now; the host reads no answer.
class StrayLightHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    unit.dealWithStrayLight();
    return 0;
  }
};

// A camera coordinate in the frame's fixed-point steps, kept within the 16-bit word.
uint16_t fixedPoint(double value, double steps) {
  const double scaled = std::round(value * steps);
  return static_cast<uint16_t>(std::clamp(scaled, 0.0, 65535.0));
}

void putWord(std::vector<uint8_t>& frame, uint16_t word) {
  frame.push_back(static_cast<uint8_t>(word >> 8));
  frame.push_back(static_cast<uint8_t>(word & 0xFF));
}

}  // namespace

void installBorderHandlers(VirtualUnit& unit) {
  unit.setHandler('g', std::make_unique<BorderTableHandler>());
  unit.setHandler('B', std::make_unique<StrayLightHandler>());
}

std::vector<uint8_t> spotFrame(double u, double v) {
  constexpr uint8_t kDataMarker = 0xFE;
  constexpr uint8_t kSpotByte = 0x20;  // any non-zero value marks the first spot
  const uint16_t uWord = fixedPoint(u, 32);
  const uint16_t vWord = fixedPoint(v, 16);
  std::vector<uint8_t> frame;
  frame.reserve(11);
  frame.push_back(kDataMarker);
  putWord(frame, uWord ^ wire::maskU);
  putWord(frame, vWord ^ wire::maskV);
  // No second spot: the sums carry the first spot alone and byte 9 equals byte 8.
  putWord(frame, uWord ^ wire::maskU);
  putWord(frame, vWord ^ wire::maskV);
  frame.push_back(kSpotByte);
  frame.push_back(kSpotByte);
  return frame;
}

}  // namespace penwise::vu
