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

}  // namespace

void installStandardHandlers(VirtualUnit& unit) {
  unit.setHandler('r', std::make_unique<RunHandler>());
  unit.setHandler('p', std::make_unique<HoldHandler>());
  unit.setHandler('T', std::make_unique<TypeHandler>());
}

}  // namespace penwise::vu
