// The virtual unit's firmware core: input queue, streaming, output parsing, record and trace.
#include "platform/virtual_unit/virtual_unit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace penwise::vu {
namespace {

// A real unit's endpoint holds only a few frames; a host that falls behind loses the rest.
constexpr double kMaxFramesBehind = 64;

std::vector<uint8_t> emptyFrame() {
  return {0xFF};
}

}  // namespace

// The default frame source goes in before the body runs, so waitInput can call frameSource_
// without checking it. The handlers are installed last because they register through setHandler,
// which needs the members already built.
VirtualUnit::VirtualUnit(UnitIdentity identity)
    : identity_(std::move(identity)), frameSource_(emptyFrame) {
  installStandardHandlers(*this);
}

VirtualUnit::~VirtualUnit() {
  if (traceFile_) std::fclose(traceFile_);
}

void VirtualUnit::setType(uint8_t type, uint8_t version) {
  type_ = type;
  version_ = version;
}

// Converts the rate to an interval in milliseconds: 200 frames per second gives 5 ms. Zero or a
// negative rate falls back to 10 ms, which keeps the interval positive; the catch-up loop in
// waitInput steps by it and would not end with zero.
void VirtualUnit::setFrameRate(double framesPerSecond) {
  std::lock_guard guard(lock_);
  frameIntervalMs_ = framesPerSecond > 0 ? 1000.0 / framesPerSecond : 10.0;
}

void VirtualUnit::setFrameSource(std::function<std::vector<uint8_t>()> source) {
  std::lock_guard guard(lock_);
  frameSource_ = source ? std::move(source) : emptyFrame;
}

// A null handler makes runFirmware ignore the command, as it does one that was never registered.
void VirtualUnit::setHandler(uint8_t command, std::unique_ptr<CommandHandler> handler) {
  std::lock_guard guard(firmwareLock_);
  handlers_[command] = std::move(handler);
}

void VirtualUnit::setOutputResponder(
    std::function<void(VirtualUnit&, const ReportBytes&)> responder) {
  std::lock_guard guard(firmwareLock_);
  outputResponder_ = std::move(responder);
}

void VirtualUnit::setSilent(bool silent) {
  std::lock_guard guard(lock_);
  silent_ = silent;
}

void VirtualUnit::setTypeReplyOverride(std::optional<std::array<uint8_t, 4>> reply) {
  std::lock_guard guard(lock_);
  typeReply_ = reply;
}

std::optional<std::array<uint8_t, 4>> VirtualUnit::typeReplyOverride() const {
  std::lock_guard guard(lock_);
  return typeReply_;
}

void VirtualUnit::setCalibrationReplyOverride(std::optional<uint8_t> reply) {
  std::lock_guard guard(lock_);
  calibrationReply_ = reply;
}

std::optional<uint8_t> VirtualUnit::calibrationReplyOverride() const {
  std::lock_guard guard(lock_);
  return calibrationReply_;
}

UnitStorage::LoadResult VirtualUnit::setStorageFile(std::string path) {
  return storage_.useFile(std::move(path));
}

// The caller holds lock_. Reports leave pending_ in the order they were queued, whether they began
// as replies, frames or scheduled entries.
void VirtualUnit::enqueueLocked(const ReportBytes& report) {
  if (epoch_ == 0) return;  // nobody to send to
  pending_.push_back(report);
  changed_.notify_all();
}

// Cuts the bytes into groups of six, with the count of used bytes in byte 6. Eight bytes give two
// reports, with counts 6 and 2, and the unused places stay zero. Empty input gives no report at
// all.
std::vector<ReportBytes> VirtualUnit::reportsOf(const std::vector<uint8_t>& bytes) {
  std::vector<ReportBytes> reports;
  for (size_t at = 0; at < bytes.size(); at += 6) {
    size_t n = std::min<size_t>(6, bytes.size() - at);
    ReportBytes report{};
    std::memcpy(report.data(), bytes.data() + at, n);
    report[6] = static_cast<uint8_t>(n);
    reports.push_back(report);
  }
  return reports;
}

void VirtualUnit::enqueueBytesLocked(const std::vector<uint8_t>& bytes) {
  for (const ReportBytes& report : reportsOf(bytes)) enqueueLocked(report);
}

// Handlers answer through here while runFirmware holds firmwareLock_, so the lock order is
// firmwareLock_ first, then lock_. Code holding lock_ must not go on to take firmwareLock_.
void VirtualUnit::reply(std::span<const uint8_t> bytes) {
  std::lock_guard guard(lock_);
  if (silent_) return;
  std::vector<uint8_t> sent(bytes.begin(), bytes.end());
  // The fault is looked up by the command whose handler is running now. Bytes sent with sendLater
  // or the raw report methods do not pass through here and are not touched by reply faults.
  auto fault = replyFaults_.find(replyingTo_.load());
  if (fault != replyFaults_.end()) {
    if (fault->second == ReplyFault::Drop) return;
    // Not an involution: a garbled block written back and garbled again stays garbled.
    if (fault->second == ReplyFault::Garble)
      for (auto& b : sent) b = static_cast<uint8_t>(b + 0x5B);
    if (fault->second == ReplyFault::Late) {
      scheduled_.emplace(platform::monotonicMs() + kLateReplyMs, reportsOf(sent));
      changed_.notify_all();
      return;
    }
  }
  enqueueBytesLocked(sent);
}

void VirtualUnit::setReplyFault(uint8_t command, ReplyFault fault) {
  std::lock_guard guard(lock_);
  replyFaults_[command] = fault;
}

void VirtualUnit::unplugAfterInputBytes(uint64_t bytes) {
  inputBytesLeft_ = bytes;
}

void VirtualUnit::unplugAfterOutputReports(uint64_t reports) {
  outputReportsLeft_ = reports;
}

void VirtualUnit::setSelfUnplug(std::function<void()> unplug) {
  std::lock_guard guard(lock_);
  selfUnplug_ = std::move(unplug);
}

// Outside every lock of the unit: pulling out goes through the bus, which takes its own lock
// and then the unit's.
void VirtualUnit::countTowardsUnplug(std::atomic<uint64_t>& left, uint64_t amount) {
  // Zero means that no unplug is planned, so the subtraction is clamped instead of wrapping. With
  // 10 bytes left, a report of 6 leaves 4 and the next report of 6 gives 0, which triggers the
  // unplug.
  uint64_t now = left.load();
  if (now == 0) return;
  uint64_t next = amount >= now ? 0 : now - amount;
  if (!left.compare_exchange_strong(now, next) || next != 0) return;
  std::function<void()> unplug;
  {
    std::lock_guard guard(lock_);
    // Copied under the lock and called after its release, because the callback comes back to the
    // unit through the bus and would block on lock_.
    unplug = selfUnplug_;
  }
  if (unplug) unplug();
}

// The delay is scaled before it is added to the clock, so the stored due time is in real
// milliseconds like every other key of scheduled_. The entry is lost if the unit is attached or
// detached before it falls due.
void VirtualUnit::sendLater(double delayMs, std::vector<uint8_t> bytes) {
  std::lock_guard guard(lock_);
  double due = platform::monotonicMs() +
               std::chrono::duration<double, std::milli>(platform::scaled(delayMs)).count();
  scheduled_.emplace(due, reportsOf(bytes));
  changed_.notify_all();
}

// Each report becomes an entry of its own. The multimap keeps entries with equal keys in insertion
// order, which is what preserves the given order among reports due at the same moment.
void VirtualUnit::sendRawReportsAt(const std::vector<std::pair<double, ReportBytes>>& reports) {
  std::lock_guard guard(lock_);
  for (const auto& [due, report] : reports)
    scheduled_.emplace(due, std::vector<ReportBytes>{report});
  changed_.notify_all();
}

void VirtualUnit::sendRawReport(const ReportBytes& report) {
  std::lock_guard guard(lock_);
  enqueueLocked(report);
}

void VirtualUnit::setStreaming(bool on) {
  std::lock_guard guard(lock_);
  // The first frame is due one full interval after the start. Switching on a stream that already
  // runs leaves its schedule alone, so repeated start commands do not delay the next frame.
  if (on && !streaming_) nextFrameAtMs_ = platform::monotonicMs() + frameIntervalMs_;
  streaming_ = on;
  changed_.notify_all();
}

bool VirtualUnit::streaming() const {
  std::lock_guard guard(lock_);
  return streaming_;
}

std::vector<ReportBytes> VirtualUnit::outputReports() const {
  std::lock_guard guard(lock_);
  return received_;
}

void VirtualUnit::clearOutputReports() {
  std::lock_guard guard(lock_);
  received_.clear();
}

void VirtualUnit::setDeliveryObserver(std::function<void(const Report&)> observer) {
  std::lock_guard guard(lock_);
  deliveryObserver_ = std::move(observer);
}

void VirtualUnit::setCameraRegister(uint8_t reg, uint16_t value) {
  std::lock_guard guard(lock_);
  cameraRegisters_[reg] = value;
}

std::optional<uint16_t> VirtualUnit::cameraRegister(uint8_t reg) const {
  std::lock_guard guard(lock_);
  auto it = cameraRegisters_.find(reg);
  if (it == cameraRegisters_.end()) return std::nullopt;
  return it->second;
}

void VirtualUnit::setAxHighSensitivity(bool high) {
  std::lock_guard guard(lock_);
  axHighSensitivity_ = high;
}

void VirtualUnit::setSensitivityRule(uint8_t reg, uint16_t highFrom) {
  std::lock_guard guard(lock_);
  sensitivityRegister_ = reg;
  sensitivityHighFrom_ = highFrom;
}

bool VirtualUnit::highSensitivity() const {
  std::lock_guard guard(lock_);
  return highSensitivityLocked();
}

// The high half of the type picks the rule: 0x31 masks to 0x30 and is judged by its register,
// while 0x2F masks to 0x20 and uses the '8' switch. A register that was never written counts as
// normal sensitivity. With the default threshold 0xD8, a value of 0xD7 is still normal.
bool VirtualUnit::highSensitivityLocked() const {
  bool dx = (type_.load() & 0xF0) >= 0x30;
  if (!dx) return axHighSensitivity_;
  auto it = cameraRegisters_.find(sensitivityRegister_);
  return it != cameraRegisters_.end() && it->second >= sensitivityHighFrom_;
}

// Clears the handled mark as well, so light that is set again shows up even if the host dealt with
// an earlier one.
void VirtualUnit::setStrayLight(bool present) {
  std::lock_guard guard(lock_);
  strayLight_ = present;
  strayLightHandled_ = false;
}

void VirtualUnit::dealWithStrayLight() {
  std::lock_guard guard(lock_);
  strayLightHandled_ = true;
}

bool VirtualUnit::strayLightVisible() const {
  std::lock_guard guard(lock_);
  return strayLightVisibleLocked();
}

bool VirtualUnit::strayLightVisibleLocked() const {
  return strayLight_ && !strayLightHandled_ && highSensitivityLocked();
}

std::optional<VirtualUnit::BorderTable> VirtualUnit::borderTable() const {
  std::lock_guard guard(lock_);
  return borderTable_;
}

void VirtualUnit::setBorderTable(const BorderTable& table) {
  std::lock_guard guard(lock_);
  borderTable_ = table;
}

void VirtualUnit::setBorderReadyOverride(std::optional<uint8_t> ready) {
  std::lock_guard guard(lock_);
  borderReady_ = ready;
}

std::optional<uint8_t> VirtualUnit::borderReadyOverride() const {
  std::lock_guard guard(lock_);
  return borderReady_;
}

void VirtualUnit::setBorderConfirmationOverride(std::optional<std::array<uint8_t, 4>> answer) {
  std::lock_guard guard(lock_);
  borderConfirmation_ = answer;
}

std::optional<std::array<uint8_t, 4>> VirtualUnit::borderConfirmationOverride() const {
  std::lock_guard guard(lock_);
  return borderConfirmation_;
}

bool VirtualUnit::plugged() const {
  std::lock_guard guard(lock_);
  return epoch_ != 0;
}

uint64_t VirtualUnit::epoch() const {
  std::lock_guard guard(lock_);
  return epoch_;
}

// The two locks are taken one after the other, not nested. Only the parser, the queues and the
// stream are reset; camera registers, the border table, the overrides and the recorded output
// reports outlive a replug.
void VirtualUnit::attach(uint64_t epoch) {
  {
    // A unit that powers up has forgotten any command it was in the middle of.
    std::lock_guard firmware(firmwareLock_);
    current_ = nullptr;
    collected_.clear();
    blockWanted_ = 0;
    replyingTo_ = 0;
  }
  std::lock_guard guard(lock_);
  epoch_ = epoch;
  pluggedAtMs_ = platform::monotonicMs();
  pending_.clear();
  scheduled_.clear();
  streaming_ = false;  // a unit that powers up is quiet until asked
  // Opened at the first attach and kept across replugs. Append mode adds to whatever the file
  // already holds.
  if (!traceFile_) {
    const char* path = std::getenv("PENWISE_UNIT_TRACE");
    if (path && *path) traceFile_ = std::fopen(path, "a");
  }
  changed_.notify_all();
}

void VirtualUnit::detach() {
  std::lock_guard guard(lock_);
  epoch_ = 0;
  pending_.clear();
  scheduled_.clear();
  streaming_ = false;
  changed_.notify_all();
}

// waitInput sleeps without polling its interrupted flag, so the flag has to be set before this
// call. Taking lock_ closes the gap between the waiter's check of the flag and its sleep, in which
// a notification would otherwise be lost.
void VirtualUnit::wakeWaiters() {
  std::lock_guard guard(lock_);
  changed_.notify_all();
}

// Called with lock_ held. Times are relative to the last attach, and each line is flushed so that
// it reaches the file even if the program dies soon after.
void VirtualUnit::trace(const char* direction, const uint8_t* b) {
  if (!traceFile_) return;
  std::fprintf(traceFile_, "%.3f %s %02x %02x %02x %02x %02x %02x %02x %02x\n",
               platform::monotonicMs() - pluggedAtMs_, direction, b[0], b[1], b[2], b[3], b[4],
               b[5], b[6], b[7]);
  std::fflush(traceFile_);
}

// There is no thread behind the stream: frames and scheduled reports are made here, when the host
// asks for input. Each pass checks removal and interruption first, then fills pending_ with what
// has fallen due, hands over one report or sleeps until the next event.
ReportWait VirtualUnit::waitInput(uint64_t epoch, Report& report, std::chrono::microseconds timeout,
                                  const std::atomic<bool>& interrupted) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(lock_);
  for (;;) {
    // A caller still holding an earlier epoch gets Removed even if the unit has been plugged in
    // again since.
    if (epoch_ != epoch) return ReportWait::Removed;
    if (interrupted.load()) return ReportWait::Interrupted;
    if (streaming_ && !silent_) {
      double now = platform::monotonicMs();
      // At 10 ms per frame the backlog is capped at 640 ms: a host that returns after 2 seconds
      // gets about the last 64 frames, not 200.
      if (now - nextFrameAtMs_ > kMaxFramesBehind * frameIntervalMs_)
        nextFrameAtMs_ = now - kMaxFramesBehind * frameIntervalMs_;
      while (nextFrameAtMs_ <= now) {
        std::vector<uint8_t> frame =
            strayLightVisibleLocked() ? spotFrame(kStrayLightU, kStrayLightV) : frameSource_();
        nextFrameAtMs_ += frameIntervalMs_;
        enqueueBytesLocked(frame);
      }
    }
    double nowMs = platform::monotonicMs();
    while (!scheduled_.empty() && scheduled_.begin()->first <= nowMs) {
      // Entries that fall due while the unit is silent are erased without being sent, so they do
      // not appear once it speaks again.
      if (!silent_)
        for (const ReportBytes& due : scheduled_.begin()->second) enqueueLocked(due);
      scheduled_.erase(scheduled_.begin());
    }
    if (!pending_.empty()) {
      ReportBytes next = pending_.front();
      pending_.pop_front();
      std::memcpy(report, next.data(), next.size());
      trace("in", next.data());
      ++delivered_;
      // The observer is copied so that it can run after the unlock; it may then call the unit's
      // own methods without blocking on lock_.
      auto observer = deliveryObserver_;
      guard.unlock();
      if (observer) observer(report);
      // Byte 6 can hold any value in a raw report, so it is limited to the six payload bytes a
      // report can carry.
      countTowardsUnplug(inputBytesLeft_, std::min<uint8_t>(next[6], 6));
      return ReportWait::Report;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ReportWait::Timeout;
    auto until = deadline;
    // Converts a due time on the monotonicMs scale into a steady_clock time. The cast drops the
    // fraction of a microsecond, and the added 1 keeps the wait from ending just before the event
    // is due.
    auto dueIn = [&](double atMs) {
      return now + std::chrono::microseconds(
                       static_cast<int64_t>((atMs - platform::monotonicMs()) * 1000.0) + 1);
    };
    if (streaming_ && !silent_) until = std::min(until, dueIn(nextFrameAtMs_));
    if (!scheduled_.empty()) until = std::min(until, dueIn(scheduled_.begin()->first));
    // A wake-up proves nothing by itself: the loop starts over and checks the epoch, the flag and
    // the queues again.
    changed_.wait_until(guard, until);
  }
}

int VirtualUnit::receiveOutput(uint64_t epoch, const Report& report) {
  {
    std::lock_guard guard(lock_);
    // The separate test for 0 stops a caller that passes epoch 0 from matching an unplugged unit.
    if (epoch_ != epoch || epoch_ == 0) return -ENODEV;
    ReportBytes copy{};
    std::memcpy(copy.data(), report, copy.size());
    received_.push_back(copy);
    trace("out", copy.data());
  }
  if (!respond(report)) {
    // Byte 0 counts the payload bytes; a count beyond the report is taken as the whole report.
    size_t count = std::min<size_t>(report[0], platform::kReportSize - 1);
    runFirmware(report + 1, count);
  }
  // Counted after the report has been processed, so the report that uses up the allowance still
  // takes effect and still returns 0.
  countTowardsUnplug(outputReportsLeft_, 1);
  return 0;
}

// The responder runs with firmwareLock_ held, so it may call reply but not setHandler,
// setOutputResponder or insideCommand, which take the same lock.
bool VirtualUnit::respond(const Report& report) {
  std::lock_guard guard(firmwareLock_);
  if (!outputResponder_) return false;
  ReportBytes copy{};
  std::memcpy(copy.data(), report, copy.size());
  outputResponder_(*this, copy);
  return true;
}

bool VirtualUnit::insideCommand() const {
  std::lock_guard guard(firmwareLock_);
  return current_ != nullptr;
}

// The parser's state lives in members, so a command may begin in one report and end in a later
// one. For a handler with 2 argument bytes that returns 10 from onCommand, the letter and 2 bytes
// lead to onCommand and the next 10 bytes to onBlock; the byte after those is read as a new
// command.
void VirtualUnit::runFirmware(const uint8_t* payload, size_t count) {
  std::lock_guard guard(firmwareLock_);
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = payload[i];
    if (!current_) {
      auto it = handlers_.find(byte);
      if (it == handlers_.end() || !it->second) continue;  // unknown commands are ignored
      current_ = it->second.get();
      replyingTo_ = byte;
      collected_.clear();
      argsWanted_ = current_->argumentBytes();
      blockWanted_ = 0;
    } else {
      collected_.push_back(byte);
    }
    // Tested in the same pass that reads the letter, so a command without arguments runs at once
    // instead of waiting for another byte.
    if (blockWanted_ == 0 && collected_.size() == argsWanted_) {
      blockWanted_ = current_->onCommand(*this, collected_);
      collected_.clear();
      // A handler that returns 0 wants no block, and the command ends here. Otherwise current_ and
      // replyingTo_ stay set, so replies from onBlock meet the same reply fault.
      if (blockWanted_ == 0) {
        current_ = nullptr;
        replyingTo_ = 0;
      }
    } else if (blockWanted_ != 0 && collected_.size() == blockWanted_) {
      current_->onBlock(*this, collected_);
      collected_.clear();
      blockWanted_ = 0;
      current_ = nullptr;
      replyingTo_ = 0;
    }
  }
}

}  // namespace penwise::vu
