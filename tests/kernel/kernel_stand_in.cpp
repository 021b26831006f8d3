// A kernel for tests: the unit's sysfs tree, hidraw node and uevents, and /dev/uinput, on umockdev.
#include "kernel_stand_in.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/uinput.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace penwise::test {
namespace {

// What a unit of ours answers HIDIOCGRDESC with: one vendor-defined application collection
// (page 0xFF00, usage 1) with eight bytes in and eight bytes out.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// The kernel keeps this many input reports per reader and drops what comes beyond.
constexpr size_t kHidrawQueue = 64;

// umockdev's handlers are GObject signals; GCallback is the type they are connected through.
template <class Handler>
GCallback asCallback(Handler handler) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(handler));
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

UMockdevIoctlData* resolveArgument(UMockdevIoctlClient* client, size_t size) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
  if (error) g_error_free(error);
  return data;
}

unsigned long scalarArgument(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long value = 0;
  std::memcpy(&value, arg->data,
              std::min<size_t>(sizeof value, static_cast<size_t>(arg->data_len)));
  return value;
}

void answer(UMockdevIoctlClient* client, long result, int error = 0) {
  umockdev_ioctl_client_complete(client, result, error);
}

std::atomic<uint64_t> gNextEpoch{0x51000};

}  // namespace

struct KernelStandIn::Plug {
  std::shared_ptr<vu::VirtualUnit> unit;
  uint64_t epoch = 0;
  uint16_t vendorId = 0, productId = 0;
  std::string node;                   // /dev/hidrawN
  std::string name, phys;             // what HIDIOCGRAWNAME and HIDIOCGRAWPHYS tell
  std::vector<std::string> syspaths;  // parents first
  UMockdevIoctlBase* handler = nullptr;
  int master = -1;  // umockdev's side of the node's pty
  int slave = -1;   // ours, to take the readiness bytes back
  std::string ptsPath;
  std::deque<vu::ReportBytes> queue;  // guarded by the stand-in's lock
  bool gone = false;
  std::atomic<bool> stop{false};
  std::thread pump;
};

std::string KernelStandIn::unavailableReason() {
  // The library has to be loaded before the program starts, so that it stands in for every
  // call from the first one on.
  if (dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD) == nullptr)
    return "not running under umockdev's preload library (run it through umockdev-wrapper, as "
           "CTest does)";
  return {};
}

KernelStandIn::KernelStandIn() {
  testbed_ = umockdev_testbed_new();
  GError* error = nullptr;
  umockdev_testbed_add_from_string(testbed_,
                                   "P: /devices/virtual/misc/uinput\n"
                                   "N: uinput\n"
                                   "E: SUBSYSTEM=misc\n"
                                   "E: DEVNAME=/dev/uinput\n"
                                   "A: dev=10:223\n",
                                   &error);
  if (error) {
    std::fprintf(stderr, "kernel stand-in: %s\n", error->message);
    g_error_free(error);
    error = nullptr;
  }
  uinputHandler_ = umockdev_ioctl_base_new();
  g_signal_connect(uinputHandler_, "handle-ioctl", asCallback(&KernelStandIn::onUinputIoctl), this);
  g_signal_connect(uinputHandler_, "handle-write", asCallback(&KernelStandIn::onUinputWrite), this);
  g_signal_connect(uinputHandler_, "client-vanished", asCallback(&KernelStandIn::onUinputClosed),
                   this);
  umockdev_testbed_attach_ioctl(testbed_, "/dev/uinput", uinputHandler_, &error);
  if (error) {
    std::fprintf(stderr, "kernel stand-in: %s\n", error->message);
    g_error_free(error);
  }
}

KernelStandIn::~KernelStandIn() {
  if (plugged()) unplug();
  std::vector<UMockdevIoctlClient*> held;
  {
    std::lock_guard guard(lock_);
    held.swap(heldWrites_);
  }
  for (auto* client : held) {
    answer(client, -1, ENODEV);
    g_object_unref(client);
  }
  // The handlers stay attached while the testbed lives: a program that still holds a node open
  // would otherwise lose the socket its calls go through and abort.
  g_object_unref(testbed_);
}

void KernelStandIn::plug(const std::shared_ptr<vu::VirtualUnit>& unit, const UsbPlace& place,
                         bool accessLater) {
  auto plug = std::make_shared<Plug>();
  plug->unit = unit;
  plug->epoch = gNextEpoch++;
  plug->vendorId = unit->identity().vendorId;
  plug->productId = unit->identity().productId;
  int number;
  {
    std::lock_guard guard(lock_);
    number = plugCount_++;
  }
  plug->node = "/dev/hidraw" + std::to_string(number);

  std::string bus = std::to_string(place.bus);
  std::string usb = "/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-" + place.ports;
  std::string interface = usb + "/" + bus + "-" + place.ports + ":1.0";
  char hidName[64];
  std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", plug->vendorId, plug->productId,
                number + 1);
  std::string hid = interface + "/" + hidName;
  std::string raw = hid + "/hidraw/hidraw" + std::to_string(number);
  // As usbhid names them: the product string, and the USB path of the interface.
  plug->name = unit->identity().name;
  plug->phys = "usb-0000:00:14.0-" + place.ports + "/input0";
  std::string record =
      "P: " + usb +
      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=" + std::to_string(plug->vendorId) +
      "\nA: idVendor=" + hex4(plug->vendorId) + "\nA: idProduct=" + hex4(plug->productId) +
      "\nA: busnum=" + bus + "\nA: devnum=" + std::to_string(2 + number % 100) +
      "\nA: devpath=" + place.ports + "\nA: product=" + unit->identity().name +
      "\nA: manufacturer=Penwise\n\n" + "P: " + interface +
      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\n\n" + "P: " + hid +
      "\nE: SUBSYSTEM=hid\nE: HID_ID=0003:0000" + hex4(plug->vendorId) + ":0000" +
      hex4(plug->productId) + "\nE: HID_NAME=" + unit->identity().name + "\n\n" + "P: " + raw +
      "\nN: hidraw" + std::to_string(number) + "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=" + plug->node +
      "\nA: dev=240:" + std::to_string(number) + "\n";
  GError* error = nullptr;
  umockdev_testbed_add_from_string(testbed_, record.c_str(), &error);
  if (error) {
    std::fprintf(stderr, "kernel stand-in: %s\n", error->message);
    g_error_free(error);
    error = nullptr;
  }
  std::string sysHid = "/sys" + hid;
  umockdev_testbed_set_attribute_binary(testbed_, sysHid.c_str(), "report_descriptor",
                                        const_cast<uint8_t*>(kReportDescriptor),
                                        sizeof kReportDescriptor);
  plug->syspaths = {"/sys" + usb, "/sys" + interface, sysHid, "/sys" + raw};

  plug->master = umockdev_testbed_get_dev_fd(testbed_, plug->node.c_str());
  char pts[128] = {0};
  if (plug->master >= 0 && ptsname_r(plug->master, pts, sizeof pts) == 0) {
    plug->ptsPath = pts;
    plug->slave = ::open(pts, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (accessLater) ::chmod(pts, 0);
  }

  plug->handler = umockdev_ioctl_base_new();
  g_signal_connect(plug->handler, "handle-ioctl", asCallback(&KernelStandIn::onIoctl), this);
  g_signal_connect(plug->handler, "handle-read", asCallback(&KernelStandIn::onRead), this);
  g_signal_connect(plug->handler, "handle-write", asCallback(&KernelStandIn::onWrite), this);
  umockdev_testbed_attach_ioctl(testbed_, plug->node.c_str(), plug->handler, &error);
  if (error) {
    std::fprintf(stderr, "kernel stand-in: %s\n", error->message);
    g_error_free(error);
  }

  unit->attach(plug->epoch);
  {
    std::lock_guard guard(lock_);
    plug_ = plug;
  }
  plug->pump = std::thread([this, plug] { pump(plug); });
  // The kernel announces the device before its interface, the hid device and the node.
  for (const auto& path : plug->syspaths) umockdev_testbed_uevent(testbed_, path.c_str(), "add");
}

void KernelStandIn::grantAccess() {
  std::lock_guard guard(lock_);
  if (plug_ && !plug_->ptsPath.empty()) ::chmod(plug_->ptsPath.c_str(), 0660);
}

bool KernelStandIn::plugged() const {
  std::lock_guard guard(lock_);
  return plug_ != nullptr;
}

std::string KernelStandIn::hidrawNode() const {
  std::lock_guard guard(lock_);
  return plug_ ? plug_->node : std::string();
}

void KernelStandIn::unplug() {
  std::shared_ptr<Plug> plug;
  std::vector<UMockdevIoctlClient*> held;
  {
    std::lock_guard guard(lock_);
    plug.swap(plug_);
    if (!plug) return;
    plug->gone = true;
    plug->queue.clear();
    held.swap(heldWrites_);
  }
  // A write the unit never took fails as the kernel fails it when the device goes.
  for (auto* client : held) {
    answer(client, -1, ENODEV);
    g_object_unref(client);
  }
  plug->unit->detach();
  plug->stop = true;
  plug->unit->wakeWaiters();
  if (plug->pump.joinable()) plug->pump.join();
  // Hanging up the pty is what makes poll() on the node say POLLHUP. umockdev keeps the master
  // descriptor, so it is replaced rather than closed.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0 && plug->master >= 0) {
    ::dup2(null, plug->master);
    ::close(null);
  }
  if (plug->slave >= 0) ::close(plug->slave);
  plug->slave = -1;
  // The pty's number is free again and umockdev would map it anew at a later plug, which it
  // refuses while the old mapping is there.
  if (!plug->ptsPath.empty()) {
    std::string mapped = plug->ptsPath;
    std::replace(mapped.begin(), mapped.end(), '/', '_');
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    ::unlink((std::string(root) + "/dev/.ptymap/" + mapped).c_str());
    g_free(root);
  }
  // The node goes first, the USB device last.
  for (auto it = plug->syspaths.rbegin(); it != plug->syspaths.rend(); ++it)
    umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
  for (auto it = plug->syspaths.rbegin(); it != plug->syspaths.rend(); ++it)
    umockdev_testbed_remove_device(testbed_, it->c_str());
  // The handler and its node name stay attached (see the destructor); the plug is kept with it.
  std::lock_guard guard(lock_);
  retired_.push_back(plug);
}

void KernelStandIn::pump(std::shared_ptr<Plug> plug) {
  while (!plug->stop) {
    vu::Report report;
    auto result =
        plug->unit->waitInput(plug->epoch, report, std::chrono::milliseconds(20), plug->stop);
    if (result == vu::ReportWait::Removed || result == vu::ReportWait::Interrupted) return;
    if (result != vu::ReportWait::Report) continue;
    std::lock_guard guard(lock_);
    if (plug->gone || plug->queue.size() >= kHidrawQueue) continue;
    vu::ReportBytes bytes;
    std::memcpy(bytes.data(), report, bytes.size());
    plug->queue.push_back(bytes);
    // One byte on the pty per report, so that poll() on the node says "readable" exactly while
    // a report waits.
    const char ready = 1;
    ssize_t written = ::write(plug->master, &ready, 1);
    (void)written;
  }
}

int KernelStandIn::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  std::string node = umockdev_ioctl_client_get_devnode(client);
  unsigned long request = umockdev_ioctl_client_get_request(client);
  std::lock_guard guard(s->lock_);
  if (!s->plug_ || s->plug_->node != node) return answer(client, -1, ENODEV), TRUE;
  Plug& plug = *s->plug_;
  if (request == HIDIOCGRAWINFO) {
    hidraw_devinfo info{};
    info.bustype = BUS_USB;
    info.vendor = static_cast<int16_t>(plug.vendorId);
    info.product = static_cast<int16_t>(plug.productId);
    UMockdevIoctlData* data = resolveArgument(client, sizeof info);
    if (!data) return answer(client, -1, EFAULT), TRUE;
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&info), sizeof info);
    return answer(client, 0), TRUE;
  }
  if (request == HIDIOCGRDESCSIZE) {
    int size = sizeof kReportDescriptor;
    UMockdevIoctlData* data = resolveArgument(client, sizeof size);
    if (!data) return answer(client, -1, EFAULT), TRUE;
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&size), sizeof size);
    return answer(client, 0), TRUE;
  }
  if (request == HIDIOCGRDESC) {
    UMockdevIoctlData* data = resolveArgument(client, sizeof(hidraw_report_descriptor));
    if (!data) return answer(client, -1, EFAULT), TRUE;
    uint32_t wanted = 0;
    std::memcpy(&wanted, data->data, sizeof wanted);
    // The kernel refuses a size beyond the descriptor's own.
    if (wanted > sizeof kReportDescriptor || wanted > HID_MAX_DESCRIPTOR_SIZE)
      return answer(client, -1, EINVAL), TRUE;
    umockdev_ioctl_data_update(data, sizeof wanted, const_cast<guint8*>(kReportDescriptor), wanted);
    return answer(client, 0), TRUE;
  }
  // HIDIOCGRAWNAME(len), HIDIOCGRAWPHYS(len): the length is the request's own. The kernel copies
  // at most len bytes, the terminating zero included when it fits, and returns how many.
  if (_IOC_TYPE(request) == 'H' && _IOC_DIR(request) == _IOC_READ &&
      (_IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0)) ||
       _IOC_NR(request) == _IOC_NR(HIDIOCGRAWPHYS(0)))) {
    const std::string& text =
        _IOC_NR(request) == _IOC_NR(HIDIOCGRAWNAME(0)) ? plug.name : plug.phys;
    const size_t room = _IOC_SIZE(request);
    UMockdevIoctlData* data = resolveArgument(client, room);
    if (!data) return answer(client, -1, EFAULT), TRUE;
    const size_t copied = std::min(room, text.size() + 1);
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(const_cast<char*>(text.c_str())),
                               copied);
    return answer(client, static_cast<long>(copied)), TRUE;
  }
  return answer(client, -1, EINVAL), TRUE;
}

int KernelStandIn::onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  std::string node = umockdev_ioctl_client_get_devnode(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard guard(s->lock_);
  if (!s->plug_ || s->plug_->node != node) return answer(client, -1, EIO), TRUE;
  Plug& plug = *s->plug_;
  // Only non-blocking reads are served: a blocking one would hold umockdev's only worker, and
  // every other call of every program with it.
  if (plug.queue.empty()) return answer(client, -1, EAGAIN), TRUE;
  vu::ReportBytes report = plug.queue.front();
  plug.queue.pop_front();
  char ready;
  ssize_t taken = ::read(plug.slave, &ready, 1);
  (void)taken;
  size_t count = std::min<size_t>(report.size(), static_cast<size_t>(arg->data_len));
  umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<int>(count));
  ++s->readsServed_;
  return answer(client, static_cast<long>(count)), TRUE;
}

int KernelStandIn::onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  std::string node = umockdev_ioctl_client_get_devnode(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::shared_ptr<Plug> plug;
  {
    std::lock_guard guard(s->lock_);
    if (!s->plug_ || s->plug_->node != node) return answer(client, -1, ENODEV), TRUE;
    if (arg->data_len < 2) return answer(client, -1, EINVAL), TRUE;
    if (s->wedged_) {
      // Completed at the unplug or when the unit takes reports again.
      s->heldWrites_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
      return TRUE;
    }
    plug = s->plug_;
  }
  // Report ID 0 is not sent on the wire; the unit sees the eight bytes after it.
  vu::Report report = {0};
  std::memcpy(report, arg->data + 1, std::min<size_t>(sizeof report, arg->data_len - 1));
  int result = plug->unit->receiveOutput(plug->epoch, report);
  ++s->writesTaken_;
  if (result < 0) return answer(client, -1, -result), TRUE;
  return answer(client, arg->data_len), TRUE;
}

void KernelStandIn::wedgeWrites(bool wedged) {
  std::vector<UMockdevIoctlClient*> held;
  std::shared_ptr<Plug> plug;
  {
    std::lock_guard guard(lock_);
    wedged_ = wedged;
    if (wedged) return;
    held.swap(heldWrites_);
    plug = plug_;
  }
  for (auto* client : held) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    vu::Report report = {0};
    std::memcpy(report, arg->data + 1, std::min<size_t>(sizeof report, arg->data_len - 1));
    int result = plug ? plug->unit->receiveOutput(plug->epoch, report) : -ENODEV;
    ++writesTaken_;
    if (result < 0)
      answer(client, -1, -result);
    else
      answer(client, arg->data_len);
    g_object_unref(client);
  }
}

size_t KernelStandIn::writesHeld() const {
  std::lock_guard guard(lock_);
  return heldWrites_.size();
}

UinputDeviceRecord& KernelStandIn::uinputFor(UMockdevIoctlClient* client) {
  for (auto& [known, index] : uinputClients_)
    if (known == client) return uinput_[index];
  uinputClients_.emplace_back(client, uinput_.size());
  uinput_.emplace_back();
  return uinput_.back();
}

int KernelStandIn::onUinputIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  unsigned long request = umockdev_ioctl_client_get_request(client);
  std::lock_guard guard(s->lock_);
  UinputDeviceRecord& device = s->uinputFor(client);
  auto addTo = [&](std::vector<int>& list) {
    list.push_back(static_cast<int>(scalarArgument(client)));
    answer(client, 0);
    return TRUE;
  };
  switch (request) {
    case UI_GET_VERSION: {
      unsigned version = 5;
      UMockdevIoctlData* data = resolveArgument(client, sizeof version);
      if (!data) return answer(client, -1, EFAULT), TRUE;
      umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(&version), sizeof version);
      return answer(client, 0), TRUE;
    }
    case UI_SET_EVBIT:
      return addTo(device.eventTypes);
    case UI_SET_KEYBIT:
      return addTo(device.keys);
    case UI_SET_ABSBIT:
      return addTo(device.absAxes);
    case UI_SET_PROPBIT:
      return addTo(device.properties);
    case UI_DEV_SETUP: {
      UMockdevIoctlData* data = resolveArgument(client, sizeof(uinput_setup));
      if (!data) return answer(client, -1, EFAULT), TRUE;
      uinput_setup setup{};
      std::memcpy(&setup, data->data, sizeof setup);
      device.name.assign(setup.name, strnlen(setup.name, sizeof setup.name));
      return answer(client, 0), TRUE;
    }
    case UI_ABS_SETUP: {
      UMockdevIoctlData* data = resolveArgument(client, sizeof(uinput_abs_setup));
      if (!data) return answer(client, -1, EFAULT), TRUE;
      uinput_abs_setup setup{};
      std::memcpy(&setup, data->data, sizeof setup);
      if (setup.code == ABS_X) device.absX = setup.absinfo;
      if (setup.code == ABS_Y) device.absY = setup.absinfo;
      return answer(client, 0), TRUE;
    }
    case UI_DEV_CREATE:
      device.created = true;
      s->changed_.notify_all();
      return answer(client, 0), TRUE;
    case UI_DEV_DESTROY:
      device.destroyed = true;
      // As in the kernel, the descriptor may set up a new device after this one. umockdev may
      // also hand the same client object to a later open() before it reports this one gone, so
      // whatever comes from it next is a new device's.
      s->forgetUinputClient(client);
      s->changed_.notify_all();
      return answer(client, 0), TRUE;
    default:
      break;
  }
  if (_IOC_TYPE(request) == 'U' && _IOC_NR(request) == _IOC_NR(UI_GET_SYSNAME(0))) {
    size_t size = _IOC_SIZE(request);
    static const char kName[] = "input90";
    if (size < sizeof kName) return answer(client, -1, ENOSPC), TRUE;
    UMockdevIoctlData* data = resolveArgument(client, size);
    if (!data) return answer(client, -1, EFAULT), TRUE;
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(const_cast<char*>(kName)),
                               sizeof kName);
    return answer(client, 0), TRUE;
  }
  return answer(client, -1, ENOTTY), TRUE;
}

int KernelStandIn::onUinputWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  auto at = std::chrono::steady_clock::now();
  std::lock_guard guard(s->lock_);
  UinputDeviceRecord& device = s->uinputFor(client);
  // As the kernel: whole events only, and none before the device exists.
  if (!device.created || device.destroyed) return answer(client, -1, EINVAL), TRUE;
  size_t count = static_cast<size_t>(arg->data_len) / sizeof(input_event);
  if (count == 0) return answer(client, -1, EINVAL), TRUE;
  for (size_t i = 0; i < count; ++i) {
    input_event event{};
    std::memcpy(&event, arg->data + i * sizeof event, sizeof event);
    device.events.push_back({event.type, event.code, event.value, at});
  }
  s->changed_.notify_all();
  return answer(client, static_cast<long>(count * sizeof(input_event))), TRUE;
}

void KernelStandIn::forgetUinputClient(UMockdevIoctlClient* client) {
  for (auto& [known, index] : uinputClients_) {
    if (known != client) continue;
    uinput_[index].destroyed = true;
    known = nullptr;
  }
}

void KernelStandIn::onUinputClosed(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  auto* s = static_cast<KernelStandIn*>(self);
  std::lock_guard guard(s->lock_);
  // Closing the descriptor destroys the device, as the kernel does.
  s->forgetUinputClient(client);
  s->changed_.notify_all();
}

std::vector<UinputDeviceRecord> KernelStandIn::uinputDevices() const {
  std::lock_guard guard(lock_);
  return uinput_;
}

bool KernelStandIn::waitForUinput(
    const std::function<bool(const std::vector<UinputDeviceRecord>&)>& done,
    std::chrono::milliseconds bound) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, bound, [&] { return done(uinput_); });
}

}  // namespace penwise::test
