// The firmware's command handlers: one class per command letter.
#include <array>

#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {
namespace {

// 'r': stream frames until told to stop.
class RunHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    unit.setStreaming(true);
    return 0;
  }
};

// 'p': stop streaming.
class HoldHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    unit.setStreaming(false);
    return 0;
  }
};

// 'T': type, version and their ones' complements.
class TypeHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    auto reply = unit.typeReplyOverride();
    if (!reply) {
      uint8_t type = unit.type(), version = unit.version();
      reply = std::array<uint8_t, 4>{type, version, static_cast<uint8_t>(~type),
                                     static_cast<uint8_t>(~version)};
    }
    unit.reply(*reply);
    return 0;
  }
};

// 'd': the stored calibration block, blank (all 0xFF) on a unit that never got one.
class SendCalibrationHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    unit.reply(unit.storage().read(StoredBlock::Calibration));
    return 0;
  }
};

// 'v': the next 256 bytes are the new calibration block. The firmware keeps them as they
// come (the host checks the block when it reads it back) and answers "3" once they are stored.
class StoreCalibrationHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit&, std::span<const uint8_t>) override {
    return UnitStorage::blockSize(StoredBlock::Calibration);
  }
  void onBlock(VirtualUnit& unit, std::span<const uint8_t> block) override {
    constexpr uint8_t kStored = 0x33;
    constexpr uint8_t kNotStored = 0x00;  // the memory could not be written
    uint8_t answer = kStored;
    if (auto refusal = unit.calibrationReplyOverride())
      answer = *refusal;
    else if (!unit.storage().write(StoredBlock::Calibration, block))
      answer = kNotStored;
    unit.reply(std::span<const uint8_t>(&answer, 1));
  }
};

}  // namespace

void installStandardHandlers(VirtualUnit& unit) {
  unit.setHandler('r', std::make_unique<RunHandler>());
  unit.setHandler('p', std::make_unique<HoldHandler>());
  unit.setHandler('T', std::make_unique<TypeHandler>());
  unit.setHandler('d', std::make_unique<SendCalibrationHandler>());
  unit.setHandler('v', std::make_unique<StoreCalibrationHandler>());
  installConfigurationBlockHandlers(unit);
  installCameraHandlers(unit);
  installBorderHandlers(unit);
}

}  // namespace penwise::vu
