// The report queue: the report thread appends, the tracking thread reads and writes.
#include "engine/device/report_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

ReportChannel gReportChannel;

namespace {

constexpr int kTailLimit = 990;
constexpr int kWaitLogPolls = 400;  // "Wait for HID data. " about every 1.2 s of silence
constexpr double kDataPollMs = 3.0;
// The longest a bounded read waits in real time for a reply however small the time scale.
constexpr auto kReplyPatience = std::chrono::milliseconds(50);

// The flag is a test-and-set; each side sleeps its own interval while the other holds it. The
// other side holds it only for a copy of a few bytes, so a few yields usually see it free
// without a millisecond's sleep.
void takeFlag(double pauseMs) {
  auto& q = gReportChannel;
  for (int tries = 0; q.I_Flag.exchange(true, std::memory_order_acquire); ++tries) {
    if (tries < 16)
      std::this_thread::yield();
    else
      platform::sleepMs(pauseMs);
  }
}

void releaseFlag() {
  gReportChannel.I_Flag.store(false, std::memory_order_release);
}

// With the flag held: moves n bytes from the head, giving the space back when that empties the
// queue.
void takeBytes(uint8_t* buf, int n) {
  auto& q = gReportChannel;
  std::memcpy(buf, q.I_Buff + q.IBuff_head, static_cast<size_t>(n));
  q.IBuff_head += n;
  int left = q.IBuff_n.load(std::memory_order_relaxed) - n;
  q.IBuff_n.store(left, std::memory_order_relaxed);
  if (left == 0) q.IBuff_head = q.IBuff_tail = 0;
}

// With the flag held: hands over everything that is held and empties the queue.
int takeAll(uint8_t* buf, int limit) {
  auto& q = gReportChannel;
  int m = std::min(q.IBuff_n.load(std::memory_order_relaxed), limit);
  std::memcpy(buf, q.I_Buff + q.IBuff_head, static_cast<size_t>(m));
  q.IBuff_head = q.IBuff_tail = 0;
  q.IBuff_n.store(0, std::memory_order_relaxed);
  return m;
}

}  // namespace

void wakeReaders() {
  auto& q = gReportChannel;
  { std::lock_guard guard(q.arrivalLock); }
  q.arrival.notify_all();
}

void hidReportCallbackFunction() {
  auto& q = gReportChannel;
  if (userDidSwitchOut.load(std::memory_order_relaxed)) return;
  // The unit never sends more than six payload bytes; a larger count is clamped so that no
  // byte beyond the report's payload is copied.
  int n = std::min<int>(q.reportBuffer[6], 6);
  if (n == 0) return;
  takeFlag(1.3);
  if (q.IBuff_tail > kTailLimit) {
    q.IBuff_head = q.IBuff_tail = 0;
    q.IBuff_n.store(0, std::memory_order_relaxed);
    releaseFlag();
    platform::diag("Buff_Tail>990!");
    return;
  }
  std::memcpy(q.I_Buff + q.IBuff_tail, q.reportBuffer, static_cast<size_t>(n));
  q.IBuff_tail += n;
  q.IBuff_n.fetch_add(n, std::memory_order_release);
  releaseFlag();
  wakeReaders();
}

int HRead(uint8_t* buf, int n) {
  if (n <= 0) return 0;
  auto& q = gReportChannel;
  takeFlag(2.0);
  int got;
  if (q.IBuff_n.load(std::memory_order_relaxed) >= n) {
    takeBytes(buf, n);
    got = n;
  } else {
    got = takeAll(buf, n);
  }
  releaseFlag();
  return got;
}

int HRead_t(uint8_t* buf, int n, int tries) {
  // The time scale shortens pauses, not the unit: tries of a scaled millisecond can end before a
  // reply has crossed from the report thread. So the tries last at least as long in real time as
  // they would unscaled, up to kReplyPatience; at the real scale they always do.
  return HRead_t(
      buf, n, tries,
      std::min<std::chrono::milliseconds>(std::chrono::milliseconds(tries), kReplyPatience));
}

int HRead_t(uint8_t* buf, int n, int tries, std::chrono::milliseconds patience) {
  if (n <= 0) return 0;
  auto& q = gReportChannel;
  auto tryTake = [&] {
    takeFlag(2.0);
    bool enough = q.IBuff_n.load(std::memory_order_relaxed) >= n;
    if (enough) takeBytes(buf, n);
    releaseFlag();
    return enough;
  };
  const auto began = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (tryTake()) return n;
    platform::sleepMs(1.0);
  }
  // Only an open unit can still answer.
  auto unitOpen = [] {
    return gConnection.pphidDeviceInterface.load(std::memory_order_acquire) != nullptr &&
           !gConnection.ending.load();
  };
  while (std::chrono::steady_clock::now() - began < patience && unitOpen()) {
    if (tryTake()) return n;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Bytes that arrive during the last pause are dropped with the rest, as the unit's protocol
  // expects: only the count seen before the pause is handed over.
  int m = std::min(q.IBuff_n.load(std::memory_order_acquire), n);
  platform::sleepMs(1.0);
  takeFlag(2.0);
  m = std::min(m, q.IBuff_n.load(std::memory_order_relaxed));
  std::memcpy(buf, q.I_Buff + q.IBuff_head, static_cast<size_t>(m));
  q.IBuff_head = q.IBuff_tail = 0;
  q.IBuff_n.store(0, std::memory_order_relaxed);
  releaseFlag();
  return m;
}

void HReadWait(uint8_t* buf, int n) {
  if (n <= 0) return;
  auto& q = gReportChannel;
  auto& c = gConnection;
  // The wait is cut short by every report and by the interface going away, so it needs no
  // periodic wake of its own: it keeps only the cadence of the 3 ms polls for its log line
  // ("Wait for HID data. " once the 401st empty poll has passed, and again every 401 polls),
  // which spares a streaming unit's tracking thread some 330 wakes a second.
  const auto logEvery = platform::scaled(kDataPollMs * (kWaitLogPolls + 1));
  auto logAt = std::chrono::steady_clock::now() + logEvery;
  for (;;) {
    while (q.IBuff_n.load(std::memory_order_acquire) < n) {
      bool ready;
      {
        std::unique_lock guard(q.arrivalLock);
        ready = q.arrival.wait_until(guard, logAt, [&] {
          return q.IBuff_n.load(std::memory_order_acquire) >= n ||
                 c.pphidDeviceInterface.load(std::memory_order_acquire) == nullptr;
        });
      }
      if (c.pphidDeviceInterface.load(std::memory_order_acquire) == nullptr)
        throw TrackingThreadEnd{};
      if (!ready) {
        platform::diag("Wait for HID data. ");
        logAt += logEvery;
      }
    }
    takeFlag(1.5);
    // The count was seen without the flag; an overflow may have emptied the queue since.
    if (q.IBuff_n.load(std::memory_order_relaxed) >= n) break;
    releaseFlag();
  }
  takeBytes(buf, n);
  releaseFlag();
}

void HWrite(const uint8_t* buf, int len) {
  // More than one report is one message to the unit.
  std::optional<UnitMessage> message;
  if (len > 3 && !message.emplace()) return;
  for (int at = 0; at < len; at += 3) {
    int k = std::min(3, len - at);
    uint8_t report[8] = {static_cast<uint8_t>(k)};
    std::memcpy(report + 1, buf + at, static_cast<size_t>(k));
    if (sendOutputReport(report) != 0)
      platform::diag("Write error  %d: %2x=%c\n", len, buf[0], buf[0]);
  }
}

int sendCmd(uint8_t c) {
  uint8_t report[8] = {1, c};
  int result = sendOutputReport(report);
  if (result != 0) return result;
  platform::diag("send %c-%2x success\n", c, c);
  return 0;
}

void drainQueue() {
  uint8_t scratch[1000];
  HRead(scratch, sizeof scratch);
}

void emptyQueue() {
  auto& q = gReportChannel;
  takeFlag(2.0);
  q.IBuff_head = q.IBuff_tail = 0;
  q.IBuff_n.store(0, std::memory_order_relaxed);
  releaseFlag();
}

void resetReportChannelForTest() {
  auto& q = gReportChannel;
  std::memset(q.reportBuffer, 0, sizeof q.reportBuffer);
  std::memset(q.I_Buff, 0, sizeof q.I_Buff);
  q.IBuff_head = q.IBuff_tail = 0;
  q.IBuff_n = 0;
  q.I_Flag = false;
}

}  // namespace penwise
