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
  uint16_t vendorId = wire::unitProfile().vendorId;
  uint16_t productId = wire::unitProfile().productId;
  uint32_t usagePage = wire::kUsagePage;
  uint32_t usage = wire::kUsage;
  std::string name = "Penwise Tracking Unit";
  uint32_t locationId = 0x14100000;
  int locationError = 0;  // a negative errno: the bus cannot tell where the unit sits
};

class VirtualUnit;

// What happens to the replies of one command.
enum class ReplyFault {
  None,
  Drop,    // the reply never comes
  Garble,  // every byte of it arrives with bits flipped
  Late,    // it arrives kLateReplyMs of real time after the command, as a loaded host sees it
};
// Real time, not scaled: how late a busy host's report thread may hand a reply over.
constexpr double kLateReplyMs = 150;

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
  // Takes every output report in place of the command parser (a recorded unit that answers
  // report by report); none gives the firmware back.
  void setOutputResponder(std::function<void(VirtualUnit&, const ReportBytes&)> responder);

  // --- Faults on demand ---
  void setReplyFault(uint8_t command, ReplyFault fault);
  // The unit pulls itself out once it has handed the host this many more input-report payload
  // bytes, or taken this many more output reports (0: never).
  void unplugAfterInputBytes(uint64_t bytes);
  void unplugAfterOutputReports(uint64_t reports);
  // Called by the bus: how the unit pulls itself out.
  void setSelfUnplug(std::function<void()> unplug);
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

  // --- The camera ---
  // Register values as the unit took them (camera register writes, 'c').
  void setCameraRegister(uint8_t reg, uint16_t value);
  std::optional<uint16_t> cameraRegister(uint8_t reg) const;
  // AX units switch sensitivity with '8'; DX units through their sensitivity register, which
  // counts as high from the given value on.
  void setAxHighSensitivity(bool high);
  void setSensitivityRule(uint8_t reg, uint16_t highFrom);
  bool highSensitivity() const;
  // Stray light in the room: while present and not yet dealt with ('B'), it shows as a spot in
  // every frame streamed at high sensitivity, at this place of the camera image.
  void setStrayLight(bool present);
  void dealWithStrayLight();
  bool strayLightVisible() const;
  static constexpr double kStrayLightU = 900;
  static constexpr double kStrayLightV = 60;

  // --- The border table ('g') ---
  // Entries 0 to 318 of the left and right limits, as the unit decoded them from an upload.
  struct BorderTable {
    std::array<uint8_t, wire::kBorderAddendCount> left{};
    std::array<uint8_t, wire::kBorderAddendCount> right{};
    friend bool operator==(const BorderTable&, const BorderTable&) = default;
  };
  // The last table the unit stored; none before the first upload. Kept in memory, not in the
  // storage file.
  std::optional<BorderTable> borderTable() const;
  void setBorderTable(const BorderTable& table);
  // Faults: 'g' answered with this byte instead of the ready byte, after which the unit takes
  // no table; a table answered with these four bytes instead of its confirmation, and not kept.
  void setBorderReadyOverride(std::optional<uint8_t> ready);
  std::optional<uint8_t> borderReadyOverride() const;
  void setBorderConfirmationOverride(std::optional<std::array<uint8_t, 4>> answer);
  std::optional<std::array<uint8_t, 4>> borderConfirmationOverride() const;

  // --- Unit to host ---
  // Queues bytes for the host, six payload bytes per input report.
  void reply(std::span<const uint8_t> bytes);
  // Queues one raw input report as it is (tests that need odd reports: byte 6 of 0, or above 6).
  void sendRawReport(const ReportBytes& report);
  // Sends `bytes` after `delayMs` of product time (the time scale applies), as a late reply
  // or a unit that trickles bytes after a stop.
  void sendLater(double delayMs, std::vector<uint8_t> bytes);
  // Queues raw input reports each due at its time of platform::monotonicMs() (real time, no
  // time scale, as frames are), in the order given among reports due at the same moment.
  void sendRawReportsAt(const std::vector<std::pair<double, ReportBytes>>& reports);
  void setStreaming(bool on);
  bool streaming() const;

  // --- What the host did ---
  std::vector<ReportBytes> outputReports() const;
  void clearOutputReports();
  uint64_t inputReportsDelivered() const { return delivered_.load(); }
  // Whether the firmware is inside a command: waiting for its arguments or for the block or
  // table it announced. A host that stops there leaves the unit taking its next commands as
  // the rest.
  bool insideCommand() const;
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
  static std::vector<ReportBytes> reportsOf(const std::vector<uint8_t>& bytes);
  void runFirmware(const uint8_t* payload, size_t count);
  // False when no responder stands in for the firmware.
  bool respond(const Report& report);
  // With lock_ held, for the stream that is made under it.
  bool highSensitivityLocked() const;
  bool strayLightVisibleLocked() const;

  const UnitIdentity identity_;
  std::atomic<uint8_t> type_{0x31};
  std::atomic<uint8_t> version_{0x02};

  mutable std::mutex lock_;  // everything below up to firmwareLock_
  std::condition_variable changed_;
  uint64_t epoch_ = 0;  // 0 while unplugged
  double pluggedAtMs_ = 0;
  std::deque<ReportBytes> pending_;
  std::multimap<double, std::vector<ReportBytes>> scheduled_;  // due time (real ms) → reports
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

  std::map<uint8_t, uint16_t> cameraRegisters_;  // guarded by lock_
  bool axHighSensitivity_ = false;
  uint8_t sensitivityRegister_ = 0x09;
  uint16_t sensitivityHighFrom_ = 0xD8;  // between the normal 0xD0 and 0xD0 plus the usual step
  bool strayLight_ = false;
  bool strayLightHandled_ = false;
  std::optional<BorderTable> borderTable_;
  std::optional<uint8_t> borderReady_;
  std::optional<std::array<uint8_t, 4>> borderConfirmation_;

  std::map<uint8_t, ReplyFault> replyFaults_;  // guarded by lock_
  std::atomic<uint8_t> replyingTo_{0};         // the command whose handler runs, 0 between
  std::atomic<uint64_t> inputBytesLeft_{0};    // 0: no unplug planned
  std::atomic<uint64_t> outputReportsLeft_{0};
  std::function<void()> selfUnplug_;  // guarded by lock_
  void countTowardsUnplug(std::atomic<uint64_t>& left, uint64_t amount);

  // The firmware's command parser; output reports are processed one at a time.
  mutable std::mutex firmwareLock_;
  std::map<uint8_t, std::unique_ptr<CommandHandler>> handlers_;
  std::function<void(VirtualUnit&, const ReportBytes&)> outputResponder_;
  CommandHandler* current_ = nullptr;
  std::vector<uint8_t> collected_;
  size_t argsWanted_ = 0;
  size_t blockWanted_ = 0;
};

// Installs the handlers of the commands the unit understands.
void installStandardHandlers(VirtualUnit& unit);
// Each family of commands registers its own handlers.
void installConfigurationBlockHandlers(VirtualUnit& unit);  // 'e', 'a'
void installCameraHandlers(VirtualUnit& unit);              // 'c', '8'
void installBorderHandlers(VirtualUnit& unit);              // 'g', 'B'

// A data frame (marker 0xFE and its ten bytes) reporting a spot at (u, v), as the unit streams it.
std::vector<uint8_t> spotFrame(double u, double v);

}  // namespace penwise::vu
