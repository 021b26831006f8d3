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

void VirtualUnit::setFrameRate(double framesPerSecond) {
  std::lock_guard guard(lock_);
  frameIntervalMs_ = framesPerSecond > 0 ? 1000.0 / framesPerSecond : 10.0;
}

void VirtualUnit::setFrameSource(std::function<std::vector<uint8_t>()> source) {
  std::lock_guard guard(lock_);
  frameSource_ = source ? std::move(source) : emptyFrame;
}

void VirtualUnit::setHandler(uint8_t command, std::unique_ptr<CommandHandler> handler) {
  std::lock_guard guard(firmwareLock_);
  handlers_[command] = std::move(handler);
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

void VirtualUnit::enqueueLocked(const ReportBytes& report) {
  if (epoch_ == 0) return;  // nobody to send to
  pending_.push_back(report);
  changed_.notify_all();
}

void VirtualUnit::enqueueBytesLocked(const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 6) {
    size_t n = std::min<size_t>(6, bytes.size() - at);
    ReportBytes report{};
    std::memcpy(report.data(), bytes.data() + at, n);
    report[6] = static_cast<uint8_t>(n);
    enqueueLocked(report);
  }
}

void VirtualUnit::reply(std::span<const uint8_t> bytes) {
  std::lock_guard guard(lock_);
  if (silent_) return;
  enqueueBytesLocked({bytes.begin(), bytes.end()});
}

void VirtualUnit::sendLater(double delayMs, std::vector<uint8_t> bytes) {
  std::lock_guard guard(lock_);
  double due = platform::monotonicMs() +
               std::chrono::duration<double, std::milli>(platform::scaled(delayMs)).count();
  scheduled_.emplace(due, std::move(bytes));
  changed_.notify_all();
}

void VirtualUnit::sendRawReport(const ReportBytes& report) {
  std::lock_guard guard(lock_);
  enqueueLocked(report);
}

void VirtualUnit::setStreaming(bool on) {
  std::lock_guard guard(lock_);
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

bool VirtualUnit::plugged() const {
  std::lock_guard guard(lock_);
  return epoch_ != 0;
}

uint64_t VirtualUnit::epoch() const {
  std::lock_guard guard(lock_);
  return epoch_;
}

void VirtualUnit::attach(uint64_t epoch) {
  std::lock_guard guard(lock_);
  epoch_ = epoch;
  pluggedAtMs_ = platform::monotonicMs();
  pending_.clear();
  scheduled_.clear();
  streaming_ = false;  // a unit that powers up is quiet until asked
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

void VirtualUnit::wakeWaiters() {
  std::lock_guard guard(lock_);
  changed_.notify_all();
}

void VirtualUnit::trace(const char* direction, const uint8_t* b) {
  if (!traceFile_) return;
  std::fprintf(traceFile_, "%.3f %s %02x %02x %02x %02x %02x %02x %02x %02x\n",
               platform::monotonicMs() - pluggedAtMs_, direction, b[0], b[1], b[2], b[3], b[4],
               b[5], b[6], b[7]);
  std::fflush(traceFile_);
}

ReportWait VirtualUnit::waitInput(uint64_t epoch, Report& report, std::chrono::microseconds timeout,
                                  const std::atomic<bool>& interrupted) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(lock_);
  for (;;) {
    if (epoch_ != epoch) return ReportWait::Removed;
    if (interrupted.load()) return ReportWait::Interrupted;
    if (streaming_ && !silent_) {
      double now = platform::monotonicMs();
      if (now - nextFrameAtMs_ > kMaxFramesBehind * frameIntervalMs_)
        nextFrameAtMs_ = now - kMaxFramesBehind * frameIntervalMs_;
      while (nextFrameAtMs_ <= now) {
        std::vector<uint8_t> frame = frameSource_();
        nextFrameAtMs_ += frameIntervalMs_;
        enqueueBytesLocked(frame);
      }
    }
    double nowMs = platform::monotonicMs();
    while (!scheduled_.empty() && scheduled_.begin()->first <= nowMs) {
      if (!silent_) enqueueBytesLocked(scheduled_.begin()->second);
      scheduled_.erase(scheduled_.begin());
    }
    if (!pending_.empty()) {
      ReportBytes next = pending_.front();
      pending_.pop_front();
      std::memcpy(report, next.data(), next.size());
      trace("in", next.data());
      ++delivered_;
      auto observer = deliveryObserver_;
      guard.unlock();
      if (observer) observer(report);
      return ReportWait::Report;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ReportWait::Timeout;
    auto until = deadline;
    auto dueIn = [&](double atMs) {
      return now + std::chrono::microseconds(
                       static_cast<int64_t>((atMs - platform::monotonicMs()) * 1000.0) + 1);
    };
    if (streaming_ && !silent_) until = std::min(until, dueIn(nextFrameAtMs_));
    if (!scheduled_.empty()) until = std::min(until, dueIn(scheduled_.begin()->first));
    changed_.wait_until(guard, until);
  }
}

int VirtualUnit::receiveOutput(uint64_t epoch, const Report& report) {
  {
    std::lock_guard guard(lock_);
    if (epoch_ != epoch || epoch_ == 0) return -ENODEV;
    ReportBytes copy{};
    std::memcpy(copy.data(), report, copy.size());
    received_.push_back(copy);
    trace("out", copy.data());
  }
  // Byte 0 counts the payload bytes; a count beyond the report is taken as the whole report.
  size_t count = std::min<size_t>(report[0], platform::kReportSize - 1);
  runFirmware(report + 1, count);
  return 0;
}

void VirtualUnit::runFirmware(const uint8_t* payload, size_t count) {
  std::lock_guard guard(firmwareLock_);
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = payload[i];
    if (!current_) {
      auto it = handlers_.find(byte);
      if (it == handlers_.end() || !it->second) continue;  // unknown commands are ignored
      current_ = it->second.get();
      collected_.clear();
      argsWanted_ = current_->argumentBytes();
      blockWanted_ = 0;
    } else {
      collected_.push_back(byte);
    }
    if (blockWanted_ == 0 && collected_.size() == argsWanted_) {
      blockWanted_ = current_->onCommand(*this, collected_);
      collected_.clear();
      if (blockWanted_ == 0) current_ = nullptr;
    } else if (blockWanted_ != 0 && collected_.size() == blockWanted_) {
      current_->onBlock(*this, collected_);
      collected_.clear();
      blockWanted_ = 0;
      current_ = nullptr;
    }
  }
}

}  // namespace penwise::vu
