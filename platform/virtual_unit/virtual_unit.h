// The virtual tracking unit: the firmware's side of every exchange, for tests, the demo and
// benches.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/virtual_unit/unit_storage.h"
#include "platform/wire.h"

namespace penwise::vu {

using platform::Report;
using platform::ReportWait;
using ReportBytes = std::array<uint8_t, platform::kReportSize>;

struct UnitIdentity {
  uint16_t vendorId = wire::kVendorId;
  uint16_t productId = wire::kProductId;
  uint32_t usagePage = wire::kUsagePage;
  uint32_t usage = wire::kUsage;
  std::string name = "Penwise Tracking Unit";
  uint32_t locationId = 0x14100000;
  int locationError = 0;  // a negative errno: the bus cannot tell where the unit sits
};

class VirtualUnit;

// One command of the firmware's vocabulary. The firmware collects the command letter and its
// argument bytes from as many output reports as they span, then calls onCommand; a command
// that is followed by a data block asks for it by returning the block's size.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual size_t argumentBytes() const { return 0; }
  virtual size_t onCommand(VirtualUnit& unit, std::span<const uint8_t> args) = 0;
  virtual void onBlock(VirtualUnit& unit, std::span<const uint8_t> block) {
    (void)unit;
    (void)block;
  }
};

class VirtualUnit {
 public:
  explicit VirtualUnit(UnitIdentity identity = {});
  ~VirtualUnit();
  VirtualUnit(const VirtualUnit&) = delete;
  VirtualUnit& operator=(const VirtualUnit&) = delete;

  const UnitIdentity& identity() const { return identity_; }

  // --- What the firmware is ---
  void setType(uint8_t type, uint8_t version);
  uint8_t type() const { return type_.load(); }
  uint8_t version() const { return version_.load(); }
  // Frames per second while streaming, in real time (not scaled: the pointer machines count
  // frames, and tests choose the rate they need).
  void setFrameRate(double framesPerSecond);
  // The bytes of the next frame while streaming; a frame with no spot by default.
  void setFrameSource(std::function<std::vector<uint8_t>()> source);
  void setHandler(uint8_t command, std::unique_ptr<CommandHandler> handler);

  // --- Faults on demand ---
  // The unit takes commands but answers nothing and streams nothing.
  void setSilent(bool silent);
  // The next type replies are these bytes instead of the real ones (e.g. a broken complement).
  void setTypeReplyOverride(std::optional<std::array<uint8_t, 4>> reply);
  std::optional<std::array<uint8_t, 4>> typeReplyOverride() const;
  // The unit answers a calibration block with this byte instead of "3" and keeps its old block.
  void setCalibrationReplyOverride(std::optional<uint8_t> reply);
  std::optional<uint8_t> calibrationReplyOverride() const;

  // --- Non-volatile memory ---
  // Keeps the unit's blocks in `path`, so that a unit made later on the same file (a power
  // cycle, a restart of the program) finds them; without a file they live in memory.
  UnitStorage::LoadResult setStorageFile(std::string path);
  UnitStorage& storage() { return storage_; }

  // --- Unit to host ---
  // Queues bytes for the host, six payload bytes per input report.
  void reply(std::span<const uint8_t> bytes);
  // Queues one raw input report as it is (tests that need odd reports: byte 6 of 0, or above 6).
  void sendRawReport(const ReportBytes& report);
  // Sends `bytes` after `delayMs` of product time (the time scale applies), as a late reply
  // or a unit that trickles bytes after a stop.
  void sendLater(double delayMs, std::vector<uint8_t> bytes);
  void setStreaming(bool on);
  bool streaming() const;

  // --- What the host did ---
  std::vector<ReportBytes> outputReports() const;
  void clearOutputReports();
  uint64_t inputReportsDelivered() const { return delivered_.load(); }
  // Called on the host's report thread as each input report is handed over.
  void setDeliveryObserver(std::function<void(const Report&)> observer);

  bool plugged() const;

  // --- Used by the virtual bus and its interfaces ---
  void attach(uint64_t epoch);
  void detach();
  uint64_t epoch() const;
  ReportWait waitInput(uint64_t epoch, Report& report, std::chrono::microseconds timeout,
                       const std::atomic<bool>& interrupted);
  int receiveOutput(uint64_t epoch, const Report& report);
  void wakeWaiters();

 private:
  void trace(const char* direction, const uint8_t* bytes);
  void enqueueLocked(const ReportBytes& report);
  void enqueueBytesLocked(const std::vector<uint8_t>& bytes);
  void runFirmware(const uint8_t* payload, size_t count);

  const UnitIdentity identity_;
  std::atomic<uint8_t> type_{0x31};
  std::atomic<uint8_t> version_{0x02};

  mutable std::mutex lock_;  // everything below up to firmwareLock_
  std::condition_variable changed_;
  uint64_t epoch_ = 0;  // 0 while unplugged
  double pluggedAtMs_ = 0;
  std::deque<ReportBytes> pending_;
  std::multimap<double, std::vector<uint8_t>> scheduled_;  // due time (real ms) → bytes
  bool streaming_ = false;
  bool silent_ = false;
  double frameIntervalMs_ = 10.0;
  double nextFrameAtMs_ = 0;
  std::function<std::vector<uint8_t>()> frameSource_;
  std::optional<std::array<uint8_t, 4>> typeReply_;
  std::optional<uint8_t> calibrationReply_;
  std::vector<ReportBytes> received_;
  std::function<void(const Report&)> deliveryObserver_;
  FILE* traceFile_ = nullptr;
  std::atomic<uint64_t> delivered_{0};

  UnitStorage storage_;  // locks itself

  // The firmware's command parser; output reports are processed one at a time.
  std::mutex firmwareLock_;
  std::map<uint8_t, std::unique_ptr<CommandHandler>> handlers_;
  CommandHandler* current_ = nullptr;
  std::vector<uint8_t> collected_;
  size_t argsWanted_ = 0;
  size_t blockWanted_ = 0;
};

// Installs the handlers of the commands the unit understands.
void installStandardHandlers(VirtualUnit& unit);

}  // namespace penwise::vu
