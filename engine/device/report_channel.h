// The byte queue fed by the unit's input reports, and the reads and writes of the tracking thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace penwise {

// Only the report thread appends and only the tracking thread takes; I_Flag guards the indices.
struct ReportChannel {
  uint8_t reportBuffer[8] = {};  // receive area of the report thread
  // Linear, not circular: space comes back only when a read empties the queue. A report is
  // refused once the tail has passed 990, so the tail never exceeds 996 < 1024.
  uint8_t I_Buff[1024] = {};
  int32_t IBuff_head = 0;
  int32_t IBuff_tail = 0;
  std::atomic<int32_t> IBuff_n{0};  // read without the flag by the waiting read
  std::atomic<bool> I_Flag{false};

  // Wakes the waiting read when bytes arrive or the interface goes, so that a frame is picked
  // up at once rather than at the next poll.
  std::mutex arrivalLock;
  std::condition_variable arrival;
};

extern ReportChannel gReportChannel;

// Ends the tracking thread from inside a waiting read; only the thread's body catches it.
struct TrackingThreadEnd {};

// Report thread: appends the report in reportBuffer to the queue.
void hidReportCallbackFunction();
int HRead(uint8_t* buf, int n);
int HRead_t(uint8_t* buf, int n, int tries);
// The same, waiting at least `patience` of real time while the unit is open: for a reply that
// the unit then acts on (a ready byte after which it waits for a table), which the host must
// not miss because its own report thread was slow to hand it over.
int HRead_t(uint8_t* buf, int n, int tries, std::chrono::milliseconds patience);
// Returns only with exactly n bytes, or throws TrackingThreadEnd once the interface is gone.
void HReadWait(uint8_t* buf, int n);
void HWrite(const uint8_t* buf, int len);
int sendCmd(uint8_t c);

// Reads and throws away everything pending.
void drainQueue();
// Empties the queue under the flag, as a new start-up does.
void emptyQueue();
// Wakes a waiting read so that it looks at the interface again.
void wakeReaders();

// Tests only, with no device thread running.
void resetReportChannelForTest();

}  // namespace penwise
