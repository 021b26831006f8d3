// The firmware's 'c' and '8': the camera's registers and sensitivity.
#include <array>

#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {
namespace {

// 'c' register, value high byte, value low byte: the host sends them in two reports (three
// bytes, then one); the parser hands them over whole. The echo is what the register took.
class CameraRegisterHandler final : public CommandHandler {
 public:
  size_t argumentBytes() const override { return 3; }
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t> args) override {
    const uint8_t reg = args[0], high = args[1], low = args[2];
    unit.setCameraRegister(reg, static_cast<uint16_t>(high << 8 | low));
    const std::array<uint8_t, 3> echo = {reg, high, low};
    unit.reply(echo);
    return 0;
  }
};

// '8' level: an AX unit's two-level sensitivity. It answers nothing; a level other than 0 or 1
// is no level the host sends, and the unit keeps what it had.
class SensitivityHandler final : public CommandHandler {
 public:
  size_t argumentBytes() const override { return 1; }
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t> args) override {
    if (args[0] <= 1) unit.setAxHighSensitivity(args[0] == 1);
    return 0;
  }
};

}  // namespace

void installCameraHandlers(VirtualUnit& unit) {
  unit.setHandler('c', std::make_unique<CameraRegisterHandler>());
  unit.setHandler('8', std::make_unique<SensitivityHandler>());
}

}  // namespace penwise::vu
