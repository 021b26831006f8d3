// The firmware's 'e' and 'a': the unit's 64-byte E4 configuration block.
#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {
namespace {

// 'e': the stored block, erased memory (all 0xFF) on a unit that was never provisioned.
class SendConfigurationHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit& unit, std::span<const uint8_t>) override {
    unit.reply(unit.storage().read(StoredBlock::Configuration));
    return 0;
  }
};

// 'a': the next 64 bytes are the new block. The firmware stores them as they come, without
// looking at the checksum, and answers nothing: the host finds out by reading the block back.
class StoreConfigurationHandler final : public CommandHandler {
 public:
  size_t onCommand(VirtualUnit&, std::span<const uint8_t>) override {
    return UnitStorage::blockSize(StoredBlock::Configuration);
  }
  void onBlock(VirtualUnit& unit, std::span<const uint8_t> block) override {
    // A block the memory cannot take leaves the old one, which the next 'e' shows.
    unit.storage().write(StoredBlock::Configuration, block);
  }
};

}  // namespace

void installConfigurationBlockHandlers(VirtualUnit& unit) {
  unit.setHandler('e', std::make_unique<SendConfigurationHandler>());
  unit.setHandler('a', std::make_unique<StoreConfigurationHandler>());
}

}  // namespace penwise::vu
