// USB hot-plug notices on Linux from a udev monitor, and the listing of devices plugged in now.
#include "platform/linux/udev_hotplug.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace penwise::platform::linux_ {

namespace {

// Turns udev events for USB devices of one vendor and product into arrived and removed calls, and
// lists the units plugged in now. The calls go in the order open(), watch(), present(), run():
// since watch() already queues events, a unit plugged in during present() is not missed, and the
// filter's table of known paths keeps it from being announced twice. The same table supplies the
// description for a removal. It is changed without a lock, so watch(), present(), run() and
// close() must not overlap on different threads; stop() touches just the eventfd.
constexpr uint32_t kMaxBus = 255;
constexpr uint32_t kMaxPort = 15;
// Six nibbles are left below the bus byte.
constexpr int kMaxPorts = 6;

// 0, -EINVAL when the text is not a plain decimal number, -ERANGE when it exceeds `limit`.
int parseDecimal(std::string_view text, uint32_t limit, uint32_t& value) {
  if (text.empty()) return -EINVAL;
  uint32_t result = 0;
  bool tooLarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return -EINVAL;
    // Once past the limit the digits are still checked but no longer added up, so "999x" gives
    // -EINVAL rather than -ERANGE, and a long run of digits cannot overflow `result`.
    if (!tooLarge) {
      result = result * 10 + static_cast<uint32_t>(c - '0');
      tooLarge = result > limit;
    }
  }
  if (tooLarge) return -ERANGE;
  value = result;
  return 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Zero-padded lower-case hex, the form sysfs uses for idVendor and idProduct: 0x5c becomes "005c".
std::string usbIdText(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
  return text;
}

// A sysfs attribute without its trailing newline; empty when absent.
std::string_view attribute(udev_device* device, const char* name) {
  // The text belongs to `device`, so the returned view must not outlive it.
  const char* value = udev_device_get_sysattr_value(device, name);
  if (value == nullptr) return {};
  std::string_view text(value);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

struct UdevDeleter {
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// Reads errno as the failed libudev call left it; callers set errno to 0 beforehand so that an
// older error is not reported.
int errnoOr(int fallback) {
  return errno != 0 ? -errno : fallback;
}

}  // namespace

bool parseUsbId(std::string_view text, uint16_t& id) {
  if (text.size() != 4) return false;
  uint16_t value = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0) return false;
    // Each digit moves the earlier ones up a nibble: "1a2B" goes through 0x1, 0x1a and 0x1a2 to
    // 0x1a2b.
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  id = value;
  return true;
}

// Packs the bus into the top byte and the port chain into the nibbles below, nearest the root
// first: bus "3" with devpath "1.4.2" gives 0x03142000. A bus that fails to parse, or malformed
// text, leaves `locationId` unwritten; a chain that does not fit writes the part that did and
// returns -ERANGE.
int locationIdFor(std::string_view busnum, std::string_view devpath, uint32_t& locationId) {
  uint32_t bus = 0;
  int status = parseDecimal(busnum, kMaxBus, bus);
  if (status < 0) return status;
  uint32_t id = bus << 24;
  // A chain that does not fit still tells its bus and its first hubs; those are kept (the caller
  // logs them), and the rest of the chain is checked all the same so that malformed text is
  // told apart from a place the identifier cannot hold.
  int result = 0;
  // Devpath "0" is a root hub, which has no port chain; its identifier is the bus byte alone.
  if (!devpath.empty() && devpath != "0") {
    int count = 0;
    for (;;) {
      size_t dot = devpath.find('.');
      std::string_view part = devpath.substr(0, dot);
      uint32_t port = 0;
      status = parseDecimal(part, kMaxPort, port);
      // Port 0 is refused inside a chain because a zero nibble stands for the end of it.
      if (status == -EINVAL || (status == 0 && port == 0)) return -EINVAL;
      if (status < 0 || ++count > kMaxPorts) result = -ERANGE;
      // The first port lands at bit 20 and the sixth at bit 0. After an -ERANGE nothing more is
      // added, so "1.16.2" on bus 3 keeps 0x03100000.
      if (result == 0) id |= port << (24 - 4 * count);
      if (dot == std::string_view::npos) break;
      devpath.remove_prefix(dot + 1);
    }
  }
  locationId = id;
  return result;
}

bool usbHandleFor(std::string_view busnum, std::string_view devnum, uint32_t& handle) {
  uint32_t bus = 0;
  uint32_t address = 0;
  if (parseDecimal(busnum, kMaxBus, bus) < 0 || parseDecimal(devnum, 255, address) < 0) {
    return false;
  }
  // Bus 3, address 7 gives 0x0307; both parts are at most 255, so they cannot run into each other.
  handle = bus << 8 | address;
  return true;
}

bool UsbEventFilter::wants(std::string_view idVendor, std::string_view idProduct) const {
  uint16_t vendor = 0;
  uint16_t product = 0;
  return parseUsbId(idVendor, vendor) && parseUsbId(idProduct, product) && vendor == vendorId_ &&
         product == productId_;
}

bool UsbEventFilter::onAdd(const UsbDevice& device, std::string_view idVendor,
                           std::string_view idProduct) {
  if (!wants(idVendor, idProduct)) return false;
  // A path already in the table keeps its first description and yields false, which is how a
  // repeated add stays silent.
  return known_.emplace(device.path, device).second;
}

// Looks up by path alone, as the attributes of an unplugged device can no longer be relied on. The
// caller gets the description stored at arrival, with the same handle.
bool UsbEventFilter::onRemove(std::string_view path, UsbDevice& device) {
  auto found = known_.find(path);
  if (found == known_.end()) return false;
  device = std::move(found->second);
  known_.erase(found);
  return true;
}

const UsbDevice* UsbEventFilter::known(std::string_view path) const {
  auto found = known_.find(path);
  return found == known_.end() ? nullptr : &found->second;
}

UdevHotplug::UdevHotplug() {
  // Lives from construction to destruction, across close() and open(), so a stop() made before
  // run() is kept in its counter.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd_ < 0) stopError_ = errno;
}

UdevHotplug::~UdevHotplug() {
  close();
  if (stopFd_ >= 0) ::close(stopFd_);
}

int UdevHotplug::open() {
  if (udev_ != nullptr) return 0;
  errno = 0;
  udev_ = udev_new();
  return udev_ != nullptr ? 0 : errnoOr(-ENOMEM);
}

int UdevHotplug::watch(uint16_t vendorId, uint16_t productId) {
  if (udev_ == nullptr) return -EINVAL;
  // The old monitor goes first, so a failure further down leaves nothing watched and present()
  // returns an empty list.
  if (monitor_ != nullptr) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    watching_ = false;
  }
  errno = 0;
  // The "udev" source announces a device once its rules, permissions among them, have run.
  udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor == nullptr) return errnoOr(-ENOMEM);
  int result = udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
  if (result >= 0) result = udev_monitor_enable_receiving(monitor);
  if (result < 0) {
    udev_monitor_unref(monitor);
    return result;
  }
  monitor_ = monitor;
  watching_ = true;
  vendorId_ = vendorId;
  productId_ = productId;
  // A new filter knows no paths: units announced under the previous watch count as new again.
  filter_ = UsbEventFilter(vendorId, productId);
  return 0;
}

UsbDevice UdevHotplug::describe(udev_device* device) {
  UsbDevice result;
  const char* syspath = udev_device_get_syspath(device);
  result.path = syspath != nullptr ? syspath : "";
  result.name = std::string(attribute(device, "product"));
  std::string_view busnum = attribute(device, "busnum");
  std::string_view devpath = attribute(device, "devpath");
  if (busnum.empty() || devpath.empty()) {
    result.locationStatus = -ENOENT;
  } else {
    result.locationStatus = locationIdFor(busnum, devpath, result.locationId);
  }
  // Without a usable bus and device number the handle comes from a counter, and describing the
  // same unit twice would give it two handles.
  if (!usbHandleFor(busnum, attribute(device, "devnum"), result.handle)) {
    result.handle = nextFallbackHandle_++;
  }
  return result;
}

std::vector<UsbDevice> UdevHotplug::present() {
  std::vector<UsbDevice> found;
  if (udev_ == nullptr || !watching_) return found;
  std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(udev_));
  if (!enumerate) return found;
  std::string vendor = usbIdText(vendorId_);
  std::string product = usbIdText(productId_);
  if (udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
      udev_enumerate_add_match_property(enumerate.get(), "DEVTYPE", "usb_device") < 0 ||
      udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", vendor.c_str()) < 0 ||
      udev_enumerate_add_match_sysattr(enumerate.get(), "idProduct", product.c_str()) < 0 ||
      udev_enumerate_scan_devices(enumerate.get()) < 0) {
    return found;
  }
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    DevicePtr device(udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry)));
    if (!device) continue;
    std::string_view idVendor = attribute(device.get(), "idVendor");
    std::string_view idProduct = attribute(device.get(), "idProduct");
    // The attributes are read afresh; a unit unplugged since the scan yields empty text and is
    // skipped here.
    if (!filter_.wants(idVendor, idProduct)) continue;
    const char* syspath = udev_device_get_syspath(device.get());
    if (const UsbDevice* seen = filter_.known(syspath != nullptr ? syspath : "")) {
      // The stored description is returned so that the unit keeps its handle over repeated calls.
      found.push_back(*seen);
      continue;
    }
    UsbDevice described = describe(device.get());
    if (filter_.onAdd(described, idVendor, idProduct)) found.push_back(std::move(described));
  }
  return found;
}

int UdevHotplug::run(UsbHotplugObserver& observer) {
  if (stopFd_ < 0) return -stopError_;
  if (monitor_ == nullptr) return -EINVAL;
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {udev_monitor_get_fd(monitor_), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // Stop is looked at before the monitor, so a steady flow of events cannot delay it.
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the counter, however many stop() calls it holds; otherwise the next run()
      // would return at once.
      ssize_t drained = ::read(stopFd_, &count, sizeof count);
      (void)drained;
      return 0;
    }
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return -EIO;
    if (!(fds[1].revents & POLLIN)) continue;

    DevicePtr device(udev_monitor_receive_device(monitor_));
    // No device despite the wake-up is no error; the loop polls again.
    if (!device) continue;
    const char* action = udev_device_get_action(device.get());
    const char* syspath = udev_device_get_syspath(device.get());
    if (action == nullptr || syspath == nullptr) continue;
    std::string_view verb(action);
    if (verb == "add") {
      std::string_view idVendor = attribute(device.get(), "idVendor");
      std::string_view idProduct = attribute(device.get(), "idProduct");
      // Checked before describing so that units already listed by present() use no handle.
      if (!filter_.wants(idVendor, idProduct) || filter_.known(syspath) != nullptr) continue;
      UsbDevice described = describe(device.get());
      // The unit enters the table before the observer hears of it, so its later removal will be
      // matched.
      if (filter_.onAdd(described, idVendor, idProduct)) observer.arrived(described);
    } else if (verb == "remove") {
      UsbDevice gone;
      // Removal of a path that was never recorded, such as another vendor's device, is passed
      // over.
      if (filter_.onRemove(syspath, gone)) observer.removed(gone);
    }
  }
}

void UdevHotplug::stop() {
  if (stopFd_ < 0) return;
  // May run in a signal handler: only write(), and errno as the handler found it.
  int savedErrno = errno;
  uint64_t one = 1;
  ssize_t written = ::write(stopFd_, &one, sizeof one);
  (void)written;
  errno = savedErrno;
}

void UdevHotplug::close() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  monitor_ = nullptr;
  if (udev_ != nullptr) udev_unref(udev_);
  udev_ = nullptr;
  watching_ = false;
  // Forgets the known units without calling removed(); after another open() and watch(), present()
  // lists them anew.
  filter_ = UsbEventFilter();
}

}  // namespace penwise::platform::linux_
