// HID access through the Linux hidraw nodes: enumeration with libudev, reports through read/write.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace penwise::platform::linux_ {

// The Usage Page and Usage in force at the first Collection(Application) of a report
// descriptor; when that collection carries no Usage, the pair in force at the first Main item
// (or at the end when there is none). False when no Usage is found. Items cut off by the end of
// the buffer are ignored, and nothing past desc[len - 1] is ever read.
bool parsePrimaryUsage(const uint8_t* desc, size_t len, uint32_t& usagePage, uint32_t& usage);

// The kernel hands vendor and product IDs out as signed shorts; IDs above 0x7fff arrive negative.
constexpr uint16_t hidrawId(int16_t raw) {
  return static_cast<uint16_t>(raw);
}

// What a wait on the device node and the wake-up eventfd amounts to, given their poll results.
enum class PollOutcome { Interrupted, Removed, Readable, Nothing };
PollOutcome classifyPoll(short deviceEvents, short wakeEvents);

// What a failed read() of the device node amounts to; EINTR is the caller's to retry.
ReportWait classifyReadError(int error);

struct HidrawNode;

class HidrawInterface : public HidInterface {
 public:
  explicit HidrawInterface(std::string path);
  ~HidrawInterface() override;
  HidrawInterface(const HidrawInterface&) = delete;
  HidrawInterface& operator=(const HidrawInterface&) = delete;

  // False when the wake-up eventfd could not be made; open() then fails with its error.
  bool usable() const { return wakeFd_ >= 0; }

  int open() override;
  // Never waits for a send stuck in the kernel: the node is then closed once that send returns.
  int close() override;
  ReportWait waitReport(Report& report, std::chrono::microseconds timeout) override;
  // Gives up after the time-out even when write() is still blocked: hidraw ignores O_NONBLOCK
  // for output reports, and a unit that takes none blocks the write in the kernel for as long
  // as the USB stack waits (seconds). The write goes on in the node's writer thread.
  int setOutputReport(const Report& report, std::chrono::milliseconds timeout) override;
  void interrupt() override;

 private:
  std::string path_;
  // Guards node_ against setOutputReport on another thread; reads need no lock because they
  // happen on the thread that opens and closes.
  std::mutex nodeMutex_;
  std::shared_ptr<HidrawNode> node_;
  int fd_ = -1;  // node_'s descriptor, for the reading thread
  int wakeFd_ = -1;
  int wakeError_ = 0;
  bool removed_ = false;
};

class HidrawService : public HidService {
 public:
  int matching(uint32_t usagePage, uint32_t usage, std::vector<HidDeviceInfo>& out) override;
  std::unique_ptr<HidInterface> createInterface(const HidDeviceInfo& info) override;
};

}  // namespace penwise::platform::linux_
