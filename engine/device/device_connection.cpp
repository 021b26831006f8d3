// Finding and opening the unit's HID interface; the flags of one connection.
#include "engine/device/device_connection.h"

#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/wire.h"

namespace penwise {

DeviceConnection gConnection;
DeviceServices gServices;

bool matchingMyHIDDevice(const platform::HidDeviceInfo& service) {
  platform::diagLine("matching my hid device.");
  int vendor = service.vendorId;
  int product = service.productId;
  const wire::UnitProfile& profile = wire::unitProfile();
  platform::diag("kIOHIDVendorIDKey = %d(%d),", vendor, profile.vendorId);
  platform::diag("kIOHIDProductIDKey = %d(%d).", product, profile.productId);
  bool result = vendor == profile.vendorId && product == profile.productId;
  platform::diag(" result = %d.\n", result ? 1 : 0);
  return result;
}

std::unique_ptr<platform::HidInterface> startHidDeviceInterface() {
  std::unique_ptr<platform::HidInterface> found;
  if (!gServices.hid) {
    platform::diag("Couldn’t create a master I/O Kit Port. error code = %ld\n", -1L);
    return found;
  }
  platform::diagLine("\n------ Finding HIDDevice -------");
  std::vector<platform::HidDeviceInfo> services;
  if (gServices.hid->matching(wire::kUsagePage, wire::kUsage, services) != 0) {
    platform::diagLine("Could not create a HID object iterator.");
    return found;
  }
  for (const auto& service : services) {
    if (!matchingMyHIDDevice(service)) continue;
    platform::diag("Creating interface for device of class %s\n\n", service.className.c_str());
    auto created = gServices.hid->createInterface(service);
    if (!created)
      platform::diagLine(
          "Failed to create **plugInInterface via IOCreatePlugInInterfaceForService.");
    // With several units the last one enumerated wins, even when its interface failed.
    found = std::move(created);
    if (found) platform::diagLine("=== create pphidDeviceInterface sucess. ===");
  }
  return found;
}

void hidRemoveCallbackFunction() {
  platform::diagLine("the hid device has removed from this computer.");
  gConnection.exitHidReportThread = true;
}

int sendOutputReport(const uint8_t (&report)[8]) {
  auto& c = gConnection;
  std::lock_guard guard(c.interfaceLock);
  auto* iface = c.pphidDeviceInterface.load(std::memory_order_acquire);
  if (!iface) return -1;
  return iface->setOutputReport(report, std::chrono::milliseconds(20));
}

namespace {

thread_local int messageDepth = 0;  // messages this thread has open

}  // namespace

UnitMessage::UnitMessage() {
  auto& c = gConnection;
  if (messageDepth > 0) {
    // Inside a message already begun: its parts go out whatever was asked meanwhile.
    open_ = true;
  } else {
    std::lock_guard guard(c.messageLock);
    open_ = !c.endWanted && !c.exitHidReportThread.load();
    if (open_) ++c.messagesOpen;
  }
  if (open_) ++messageDepth;
}

UnitMessage::~UnitMessage() {
  if (!open_) return;
  if (--messageDepth > 0) return;
  auto& c = gConnection;
  bool endNow = false;
  {
    std::lock_guard guard(c.messageLock);
    --c.messagesOpen;
    endNow = c.messagesOpen == 0 && c.endWanted;
    if (endNow) c.endWanted = false;
  }
  // A report thread that has already gone (the unit was pulled meanwhile) needs no telling.
  if (endNow && c.hidReportThreadHasStart.load()) forceConnectionEnd();
}

namespace {

void interruptInterface() {
  auto& c = gConnection;
  std::lock_guard guard(c.interfaceLock);
  if (auto* iface = c.pphidDeviceInterface.load()) iface->interrupt();
}

}  // namespace

void requestConnectionEnd() {
  auto& c = gConnection;
  {
    // Decided under the lock a message opens under: none can begin between the look and the
    // end.
    std::lock_guard guard(c.messageLock);
    if (c.messagesOpen > 0) {
      c.endWanted = true;
      return;
    }
    c.exitHidReportThread = true;
  }
  interruptInterface();
}

bool connectionEndAsked() {
  auto& c = gConnection;
  std::lock_guard guard(c.messageLock);
  return c.endWanted;
}

void forceConnectionEnd() {
  auto& c = gConnection;
  {
    std::lock_guard guard(c.messageLock);
    c.exitHidReportThread = true;
  }
  interruptInterface();
}

void waitForInterface() {
  auto& c = gConnection;
  while (c.pphidDeviceInterface.load(std::memory_order_acquire) == nullptr) {
    // A report thread that gave up (no unit found, or the unit went before this thread saw
    // it) takes this thread with it; a later start makes a fresh pair.
    if (!c.hidReportThreadHasStart.load()) throw TrackingThreadEnd{};
    platform::sleepMs(10);
  }
}

namespace {

std::mutex toldLock;
std::set<std::string> toldThisConnection;  // guarded by toldLock

}  // namespace

void tellUser(const std::string& text) {
  {
    std::lock_guard guard(toldLock);
    if (!toldThisConnection.insert(text).second) return;
  }
  platform::platformLog("%s", text.c_str());
  if (gServices.tellUser) gServices.tellUser(text);
}

void forgetToldProblems() {
  std::lock_guard guard(toldLock);
  toldThisConnection.clear();
}

void endForUnit(const std::string& why) {
  platform::platformLog("%s", why.c_str());
  if (gServices.endProgram) {
    gServices.endProgram(why, kUnitProblemStatus);
    // The program ends from its main thread once the user has read why; this connection has
    // nothing left to do meanwhile.
    throw TrackingThreadEnd{};
  }
  platform::endProcess(kUnitProblemStatus);
}

void resetDeviceConnectionForTest() {
  auto& c = gConnection;
  c.hidReportThreadHasStart = false;
  c.exitHidReportThread = false;
  c.DataThreadIsRunning = false;
  c.ending = false;
  c.pphidDeviceInterface = nullptr;
  {
    std::lock_guard guard(c.messageLock);
    c.messagesOpen = 0;
    c.endWanted = false;
  }
  c.connect = 0;
  forgetToldProblems();
}

}  // namespace penwise
