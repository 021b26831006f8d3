// The firmware's 'g' and 'B': the border table and the stray light; and the data frame of a spot.
#include <array>

#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/virtual_unit.h"
#include "platform/wire.h"

namespace penwise::vu {
namespace {

constexpr size_t kWords = wire::kBorderAddendCount;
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
    const wire::BorderAddends& addends = wire::unitProfile().borderAddends;
    for (size_t i = 0; i < kWords; ++i) {
      const uint32_t word = static_cast<uint32_t>(message[2 * i]) << 8 | message[2 * i + 1];
      sum += word;
      const uint32_t plain = (word - addends[i]) & 0xFFFF;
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

}  // namespace

void installBorderHandlers(VirtualUnit& unit) {
  unit.setHandler('g', std::make_unique<BorderTableHandler>());
  unit.setHandler('B', std::make_unique<StrayLightHandler>());
}

std::vector<uint8_t> spotFrame(double u, double v) {
  return dataFrame(CameraPoint{u, v});
}

}  // namespace penwise::vu
