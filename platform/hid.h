// HID device access: finding the unit's HID interface, its input reports and its output reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace penwise::platform {

// What enumeration knows of one HID interface before it is opened.
struct HidDeviceInfo {
  std::string path;  // device node (hidraw) or a virtual name
  std::string className;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint32_t usagePage = 0;  // primary usage page of the report descriptor
  uint32_t usage = 0;      // primary usage
  // What a recording of the unit's reports names the device by (hid-recorder's R:, N:, P:, I:).
  std::vector<uint8_t> reportDescriptor;
  std::string name;
  std::string physicalPath;
  uint32_t bus = 0;  // BUS_USB and the like, from linux/input.h
};

constexpr size_t kReportSize = 8;
using Report = uint8_t[kReportSize];

enum class ReportWait {
  Report,       // an input report was copied out
  Timeout,      // nothing happened within the time-out
  Interrupted,  // interrupt() was called
  Removed,      // the device has gone; no more reports will come
};

// One HID interface of a device. open/close/waitReport belong to the thread that owns the
// interface (the report thread); setOutputReport and interrupt may be called from any thread
// while the interface exists.
class HidInterface {
 public:
  virtual ~HidInterface() = default;
  // 0, or a negative errno.
  virtual int open() = 0;
  virtual int close() = 0;
  // Waits for one 8-byte input report. Returns at once with Removed once the device is gone.
  virtual ReportWait waitReport(Report& report, std::chrono::microseconds timeout) = 0;
  // Sends one 8-byte output report with report ID 0. 0, or a negative errno.
  virtual int setOutputReport(const Report& report, std::chrono::milliseconds timeout) = 0;
  // Wakes a waitReport in progress (or the next one) with Interrupted.
  virtual void interrupt() = 0;
};

class HidService {
 public:
  virtual ~HidService() = default;
  // Every HID interface whose primary usage page and usage are the given ones.
  // 0 and the list, or a negative errno when the devices could not be listed.
  virtual int matching(uint32_t usagePage, uint32_t usage, std::vector<HidDeviceInfo>& out) = 0;
  // An unopened interface for a listed device, or null when it cannot be had.
  virtual std::unique_ptr<HidInterface> createInterface(const HidDeviceInfo& info) = 0;
};

}  // namespace penwise::platform
