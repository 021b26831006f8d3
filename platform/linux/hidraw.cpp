// HID access through the Linux hidraw nodes: enumeration with libudev, reports through read/write.
#include "platform/linux/hidraw.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/access_problem.h"
#include "platform/clock.h"
#include "platform/wire.h"

namespace penwise::platform::linux_ {

namespace {

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;
constexpr uint8_t kTagCollection = 0xA;
constexpr uint8_t kTagUsagePage = 0x0;
constexpr uint8_t kTagPush = 0xA;
constexpr uint8_t kTagPop = 0xB;
constexpr uint8_t kTagUsage = 0x0;
constexpr uint32_t kCollectionApplication = 0x01;
// Deeper nesting than this is not seen in real descriptors; extra pushes are dropped.
constexpr size_t kPushDepth = 16;

struct UsageState {
  uint32_t page = 0;  // global, as pushed and popped
  bool haveUsage = false;
  uint32_t usage = 0;
  bool extended = false;  // a 4-byte Usage brings its own page
  uint32_t extendedPage = 0;

  void resolve(uint32_t& outPage, uint32_t& outUsage) const {
    outPage = extended ? extendedPage : page;
    outUsage = usage;
  }
};

using Clock = std::chrono::steady_clock;

// Far enough to mean "never" while keeping deadline arithmetic clear of overflow.
constexpr auto kLongestWait = std::chrono::hours(24 * 365);

template <class Duration>
Clock::time_point deadlineAfter(Duration timeout) {
  auto wait = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  if (wait.count() < 0) wait = std::chrono::microseconds(0);
  if (wait > kLongestWait) wait = kLongestWait;
  return Clock::now() + wait;
}

// poll() until the deadline, retrying EINTR with whatever time is left. The count of ready
// descriptors, 0 at the deadline, or a negative errno.
int pollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    int ready = ::ppoll(fds, count, &ts, nullptr);
    if (ready >= 0) return ready;
    if (errno != EINTR) return -errno;
  }
}

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

enum class Probe { Ok, Denied, Unusable };

// Whether the USB device that a hidraw node belongs to carries the unit's identifiers.
bool isPenwiseUsbDevice(udev_device* node) {
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
  if (!usb) return false;
  const char* vendor = udev_device_get_sysattr_value(usb, "idVendor");
  const char* product = udev_device_get_sysattr_value(usb, "idProduct");
  const wire::UnitProfile& profile = wire::unitProfile();
  return vendor && product && std::strtoul(vendor, nullptr, 16) == profile.vendorId &&
         std::strtoul(product, nullptr, 16) == profile.productId;
}

Probe probeNode(const char* node, HidDeviceInfo& info) {
  int fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return (errno == EACCES || errno == EPERM) ? Probe::Denied : Probe::Unusable;

  hidraw_devinfo devinfo{};
  int descSize = 0;
  hidraw_report_descriptor desc{};
  bool ok = ::ioctl(fd, HIDIOCGRAWINFO, &devinfo) >= 0 &&
            ::ioctl(fd, HIDIOCGRDESCSIZE, &descSize) >= 0 && descSize >= 0;
  if (ok) {
    desc.size = static_cast<uint32_t>(descSize) < HID_MAX_DESCRIPTOR_SIZE
                    ? static_cast<uint32_t>(descSize)
                    : HID_MAX_DESCRIPTOR_SIZE;
    ok = ::ioctl(fd, HIDIOCGRDESC, &desc) >= 0;
  }
  // Only a recording of the unit's reports wants these; a node that cannot tell them is usable.
  char name[256] = {}, phys[256] = {};
  if (ok && ::ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name) < 0) name[0] = 0;
  if (ok && ::ioctl(fd, HIDIOCGRAWPHYS(sizeof phys - 1), phys) < 0) phys[0] = 0;
  ::close(fd);
  if (!ok) return Probe::Unusable;

  info.path = node;
  info.className = "hidraw";
  info.vendorId = hidrawId(devinfo.vendor);
  info.productId = hidrawId(devinfo.product);
  info.reportDescriptor.assign(desc.value, desc.value + desc.size);
  info.name = name;
  info.physicalPath = phys;
  info.bus = devinfo.bustype;
  if (!parsePrimaryUsage(desc.value, desc.size, info.usagePage, info.usage)) {
    return Probe::Unusable;
  }
  return Probe::Ok;
}

// The node of a unit that has just arrived can be there before its access rights: udev's rule
// and the seat's access list are applied a moment later. A refusal is taken as final only after
// about three seconds, looked at again after ever longer pauses.
constexpr double kFirstAccessRetryMs = 50;
constexpr int kAccessRetries = 6;  // 50 ms doubled five times: 3.15 s in all

Probe probeUntilAccessible(const char* node, HidDeviceInfo& info) {
  Probe probe = Probe::Denied;
  double pause = kFirstAccessRetryMs;
  for (int attempt = 0; probe == Probe::Denied && attempt < kAccessRetries; ++attempt) {
    platform::sleepMs(pause);
    pause *= 2;
    probe = probeNode(node, info);
  }
  return probe;
}

}  // namespace

// An open node and the thread that writes its output reports. The thread holds the node while a
// write of its own is in the kernel, so the descriptor outlives an interface closed meanwhile.
struct HidrawNode {
  explicit HidrawNode(int descriptor) : fd(descriptor) {}
  ~HidrawNode() {
    if (fd >= 0) ::close(fd);
  }

  std::mutex lock;  // everything below
  std::condition_variable changed;
  int fd;
  bool retired = false;  // the interface is closed: the writer ends
  bool exited = false;   // the writer has ended
  bool jobWaiting = false;
  bool writing = false;  // the writer is in write()
  uint8_t buffer[kReportSize + 1] = {0};
  uint64_t jobsTaken = 0;
  uint64_t jobsDone = 0;
  Clock::time_point startedAt;
  int lastResult = 0;
};

namespace {

void writeReports(std::shared_ptr<HidrawNode> node) {
  std::unique_lock lock(node->lock);
  for (;;) {
    node->changed.wait(lock, [&] { return node->retired || node->jobWaiting; });
    if (node->retired) break;
    uint8_t out[kReportSize + 1];
    std::memcpy(out, node->buffer, sizeof out);
    node->jobWaiting = false;
    node->writing = true;
    node->startedAt = Clock::now();
    ++node->jobsTaken;
    node->changed.notify_all();
    lock.unlock();
    ssize_t sent;
    do {
      sent = ::write(node->fd, out, sizeof out);
    } while (sent < 0 && errno == EINTR);
    int result = sent < 0 ? -errno : (sent == static_cast<ssize_t>(sizeof out) ? 0 : -EIO);
    lock.lock();
    node->writing = false;
    node->lastResult = result;
    ++node->jobsDone;
    node->changed.notify_all();
  }
  node->exited = true;
  node->changed.notify_all();
}

}  // namespace

bool parsePrimaryUsage(const uint8_t* desc, size_t len, uint32_t& usagePage, uint32_t& usage) {
  if (desc == nullptr) return false;
  UsageState state;
  uint32_t pushed[kPushDepth];
  size_t depth = 0;
  bool sawMain = false;
  bool haveFallback = false;
  uint32_t fallbackPage = 0;
  uint32_t fallbackUsage = 0;

  size_t pos = 0;
  while (pos < len) {
    uint8_t prefix = desc[pos];
    if (prefix == kLongItemPrefix) {
      // Long items carry no usage information; only their length matters.
      if (len - pos < 3) break;
      size_t dataSize = desc[pos + 1];
      if (len - pos - 3 < dataSize) break;
      pos += 3 + dataSize;
      continue;
    }
    size_t size = prefix & 0x3;
    if (size == 3) size = 4;
    if (len - pos - 1 < size) break;
    uint32_t data = 0;
    for (size_t i = 0; i < size; ++i) data |= static_cast<uint32_t>(desc[pos + 1 + i]) << (8 * i);
    uint8_t type = (prefix >> 2) & 0x3;
    uint8_t tag = prefix >> 4;
    pos += 1 + size;

    if (type == kTypeMain) {
      if (!sawMain) {
        sawMain = true;
        if (state.haveUsage) {
          state.resolve(fallbackPage, fallbackUsage);
          haveFallback = true;
        }
      }
      if (tag == kTagCollection && data == kCollectionApplication) {
        if (!state.haveUsage) break;
        state.resolve(usagePage, usage);
        return true;
      }
      // Local items last until the next Main item.
      state.haveUsage = false;
      state.extended = false;
    } else if (type == kTypeGlobal) {
      if (tag == kTagUsagePage) {
        state.page = data;
      } else if (tag == kTagPush) {
        if (depth < kPushDepth) pushed[depth++] = state.page;
      } else if (tag == kTagPop) {
        if (depth > 0) state.page = pushed[--depth];
      }
    } else if (type == kTypeLocal && tag == kTagUsage && !state.haveUsage) {
      // A collection is named by the first Usage before it.
      state.haveUsage = true;
      state.extended = size == 4;
      state.extendedPage = data >> 16;
      state.usage = size == 4 ? (data & 0xFFFF) : data;
    }
  }

  if (!sawMain && state.haveUsage) {
    state.resolve(fallbackPage, fallbackUsage);
    haveFallback = true;
  }
  if (!haveFallback) return false;
  usagePage = fallbackPage;
  usage = fallbackUsage;
  return true;
}

PollOutcome classifyPoll(short deviceEvents, short wakeEvents) {
  if (wakeEvents & POLLIN) return PollOutcome::Interrupted;
  if (deviceEvents & (POLLHUP | POLLERR | POLLNVAL)) return PollOutcome::Removed;
  if (deviceEvents & POLLIN) return PollOutcome::Readable;
  return PollOutcome::Nothing;
}

ReportWait classifyReadError(int error) {
  // EIO and ENODEV are how hidraw reports a removed device; nothing else leaves a node that is
  // worth reading again, and treating it as a time-out would spin on a readable descriptor.
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return ReportWait::Timeout;
  return ReportWait::Removed;
}

HidrawInterface::HidrawInterface(std::string path) : path_(std::move(path)) {
  // Made here so that an interrupt() before open() is not lost.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) wakeError_ = errno;
}

HidrawInterface::~HidrawInterface() {
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int HidrawInterface::open() {
  if (wakeFd_ < 0) return -wakeError_;
  std::lock_guard lock(nodeMutex_);
  if (node_) return 0;
  int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  auto node = std::make_shared<HidrawNode>(fd);
  try {
    std::thread(writeReports, node).detach();
  } catch (const std::system_error& error) {
    return -error.code().value();  // the node closes with its last owner, here
  }
  node_ = std::move(node);
  fd_ = fd;
  removed_ = false;
  return 0;
}

int HidrawInterface::close() {
  std::shared_ptr<HidrawNode> node;
  {
    std::lock_guard lock(nodeMutex_);
    node.swap(node_);
    fd_ = -1;
  }
  if (!node) return 0;
  std::unique_lock lock(node->lock);
  node->retired = true;
  node->changed.notify_all();
  // An idle writer ends at once; one stuck in write() takes the node with it when it returns.
  node->changed.wait(lock, [&] { return node->exited || node->writing; });
  if (!node->exited) return 0;
  int result = ::close(node->fd);
  node->fd = -1;
  // After EINTR the descriptor is released on Linux all the same.
  return (result < 0 && errno != EINTR) ? -errno : 0;
}

ReportWait HidrawInterface::waitReport(Report& report, std::chrono::microseconds timeout) {
  if (removed_ || fd_ < 0) return ReportWait::Removed;
  auto deadline = deadlineAfter(timeout);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  int ready = pollUntil(fds, 2, deadline);
  if (ready <= 0) return ReportWait::Timeout;

  switch (classifyPoll(fds[0].revents, fds[1].revents)) {
    case PollOutcome::Interrupted: {
      uint64_t count = 0;
      ssize_t drained = ::read(wakeFd_, &count, sizeof count);
      (void)drained;
      return ReportWait::Interrupted;
    }
    case PollOutcome::Removed:
      removed_ = true;
      return ReportWait::Removed;
    case PollOutcome::Nothing:
      return ReportWait::Timeout;
    case PollOutcome::Readable:
      break;
  }

  // The node is non-blocking: a report that poll() promised and someone else took is a time-out,
  // not a wait in the kernel.
  uint8_t buffer[kReportSize];
  ssize_t got;
  do {
    got = ::read(fd_, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    ReportWait outcome = classifyReadError(errno);
    if (outcome == ReportWait::Removed) removed_ = true;
    return outcome;
  }
  if (got == 0) return ReportWait::Timeout;
  std::memcpy(report, buffer, static_cast<size_t>(got));
  std::memset(report + got, 0, kReportSize - static_cast<size_t>(got));
  return ReportWait::Report;
}

int HidrawInterface::setOutputReport(const Report& report, std::chrono::milliseconds timeout) {
  std::shared_ptr<HidrawNode> node;
  {
    std::lock_guard lock(nodeMutex_);
    node = node_;
  }
  if (!node) return -EBADF;
  std::unique_lock lock(node->lock);
  // A write still stuck in the kernel from an earlier send holds the writer.
  if (!node->changed.wait_until(lock, deadlineAfter(timeout), [&] {
        return node->retired || (!node->jobWaiting && !node->writing);
      }))
    return -ETIMEDOUT;
  if (node->retired) return -EBADF;
  // hidraw takes the report ID in front of the data, even when it is 0.
  node->buffer[0] = 0;
  std::memcpy(node->buffer + 1, report, kReportSize);
  node->jobWaiting = true;
  const uint64_t mine = node->jobsTaken + 1;
  node->changed.notify_all();
  // The time-out runs from the moment the write is in the kernel: how soon the writer is
  // scheduled says nothing about the unit.
  node->changed.wait(lock, [&] { return node->jobsTaken >= mine || node->retired; });
  if (node->jobsTaken < mine) return -EBADF;
  if (!node->changed.wait_until(lock, node->startedAt + timeout,
                                [&] { return node->jobsDone >= mine; }))
    return -ETIMEDOUT;
  return node->lastResult;
}

void HidrawInterface::interrupt() {
  if (wakeFd_ < 0) return;
  // May run in a signal handler: only write(), and errno as the handler found it.
  int savedErrno = errno;
  uint64_t one = 1;
  ssize_t written = ::write(wakeFd_, &one, sizeof one);
  (void)written;
  errno = savedErrno;
}

int HidrawService::matching(uint32_t usagePage, uint32_t usage, std::vector<HidDeviceInfo>& out) {
  out.clear();
  errno = 0;
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) return errno != 0 ? -errno : -ENOMEM;
  std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return errno != 0 ? -errno : -ENOMEM;
  int result = udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
  if (result < 0) return result;
  result = udev_enumerate_scan_devices(enumerate.get());
  if (result < 0) return result;

  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    std::unique_ptr<udev_device, UdevDeleter> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    const char* node = udev_device_get_devnode(device.get());
    if (node == nullptr) continue;
    HidDeviceInfo info;
    switch (probeNode(node, info)) {
      case Probe::Denied:
        // Who is refused cannot read the descriptor; the USB parent says whether it is ours.
        // A unit that access is refused to is told to the user rather than taken for missing.
        if (!isPenwiseUsbDevice(device.get())) break;
        if (probeUntilAccessible(node, info) == Probe::Ok) {
          if (info.usagePage == usagePage && info.usage == usage) out.push_back(std::move(info));
          break;
        }
        reportAccessProblem(unitAccessDeniedText(node));
        break;
      case Probe::Unusable:
        break;
      case Probe::Ok:
        if (info.usagePage == usagePage && info.usage == usage) out.push_back(std::move(info));
        break;
    }
  }
  return 0;
}

std::unique_ptr<HidInterface> HidrawService::createInterface(const HidDeviceInfo& info) {
  if (info.className != "hidraw" || info.path.empty()) return nullptr;
  auto interface = std::make_unique<HidrawInterface>(info.path);
  if (!interface->usable()) return nullptr;
  return interface;
}

}  // namespace penwise::platform::linux_
