// Whatever reports a unit sends and however the queue is read, no byte outside the queue or
// the reader's buffer is touched and the queue's counts stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/device/report_channel.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace penwise;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::DiagCapture quiet;  // the overflow line is expected here
  quiet.clear();
  platform::setTimeScale(1e-9);  // pauses become no-ops: the logic is what is fuzzed
  resetReportChannelForTest();
  auto& q = gReportChannel;
  // Each step: one selector byte, then an 8-byte report or a read size.
  while (size >= 2) {
    uint8_t op = data[0];
    ++data;
    --size;
    if (op & 1) {
      uint8_t report[8] = {};
      size_t n = size < 8 ? size : 8;
      std::memcpy(report, data, n);
      std::memcpy(q.reportBuffer, report, 8);
      hidReportCallbackFunction();
      data += n;
      size -= n;
    } else {
      uint8_t buf[64];
      int want = data[0] % 65;
      ++data;
      --size;
      // The timed read pauses between its tries: take it only now and then.
      int got = (op & 0x0E) == 0 ? HRead_t(buf, want, op >> 6) : HRead(buf, want);
      if (got < 0 || got > want) std::abort();
    }
    if (q.IBuff_tail > 996 || q.IBuff_head > q.IBuff_tail ||
        q.IBuff_n != q.IBuff_tail - q.IBuff_head)
      std::abort();
  }
  return 0;
}
