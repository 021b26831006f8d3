// The shared controller's plumbing and the two device threads of a connection.
#include "engine/device/slate_hid_controller.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

SlateHIDController* hidCtrller = nullptr;

namespace {

// The report thread's run-loop slice: how long it waits for a report before it looks at its
// exit flag again. A stop also interrupts the wait, so this only bounds a lost wake.
constexpr auto kReportSlice = std::chrono::milliseconds(10);
// How long a stop waits for a message being sent (the border table takes a fraction of it).
constexpr auto kMessageGrace = std::chrono::seconds(2);

}  // namespace

namespace {

// Set once, before the first connection, on the main thread.
SlateHIDController::TrackingBody& standardBody() {
  static SlateHIDController::TrackingBody body;
  return body;
}

}  // namespace

SlateHIDController::SlateHIDController() : trackingBody_(standardBody()) {}

void SlateHIDController::setStandardTrackingBody(TrackingBody body) {
  standardBody() = body;
  if (hidCtrller) hidCtrller->setTrackingBody(nullptr);
}

SlateHIDController* SlateHIDController::sharedHIDController() {
  static SlateHIDController* instance = new SlateHIDController();
  hidCtrller = instance;
  platform::diag("hidCtrller = %d.\n", static_cast<int>(reinterpret_cast<intptr_t>(instance)));
  return instance;
}

void SlateHIDController::setUserState(bool switchedOut) {
  userDidSwitchOut = switchedOut;
}

bool SlateHIDController::getUserState() const {
  return userDidSwitchOut;
}

void SlateHIDController::postHIDDeviceAddRemoveMessage() {
  if (gServices.notifications) gServices.notifications->post("HIDAddedOrRemoved");
}

void SlateHIDController::hideWaitWnd() {
  if (gServices.notifications) gServices.notifications->post("EndOfStarting");
}

void SlateHIDController::setTrackingBody(TrackingBody body) {
  trackingBody_ = body ? std::move(body) : standardBody();
}

void SlateHIDController::startHIDDeviceThread() {
  auto& c = gConnection;
  platform::diag(
      "\nstart HID Device Thread disconnected=%d .......................................... \n", 0);
  // A running connection is left alone; one that is already winding down (its unit gone or a
  // stop under way) is waited for, so that a unit plugged straight back in is opened.
  if (c.hidReportThreadHasStart && !c.ending && !c.exitHidReportThread && !connectionEndAsked())
    return;
  while (c.hidReportThreadHasStart) platform::sleepMs(20);
  // A tracking thread whose report thread has already ended is on its way out (it sees the
  // missing interface within one poll); a second one must not read the queue beside it.
  while (c.DataThreadIsRunning) platform::sleepMs(20);
  c.ending = false;
  {
    std::lock_guard guard(c.messageLock);
    c.endWanted = false;
  }
  forgetToldProblems();
  c.hidReportThreadHasStart = true;
  c.exitHidReportThread = false;
  std::thread([this] { handleHIDReportThread(); }).detach();
  c.DataThreadIsRunning = true;
  std::thread([this, body = trackingBody_] { trackingThreadMain(body); }).detach();
}

void SlateHIDController::requestStopHidDeviceThread() {
  requestConnectionEnd();
}

bool SlateHIDController::deviceThreadsIdle() const {
  return !gConnection.hidReportThreadHasStart && !gConnection.DataThreadIsRunning;
}

void SlateHIDController::stopHidDeviceThread() {
  auto& c = gConnection;
  requestStopHidDeviceThread();
  // A message being sent is let out first, but a unit that takes no reports does not hold the
  // stop for longer than this.
  auto forceAt = std::chrono::steady_clock::now() + kMessageGrace;
  while (c.DataThreadIsRunning || c.hidReportThreadHasStart) {
    if (std::chrono::steady_clock::now() > forceAt) forceConnectionEnd();
    platform::sleepMs(20);
  }
  // With no report thread left to take it down, a raised exit flag would only linger.
  c.exitHidReportThread = false;
}

bool SlateHIDController::isReportThreadLaunched() const {
  return gConnection.pphidDeviceInterface.load() != nullptr;
}

void SlateHIDController::trackingThreadMain(const TrackingBody& body) {
  // The body is this thread's copy: a new body set meanwhile is for the next connection.
  // Its pauses (some of seconds, in the light handling) end as soon as the connection winds
  // down, so that a stop or a replug never waits for them.
  platform::setSleepCancelFlag(&gConnection.ending);
  try {
    if (body)
      body();
    else
      platform::platformLog("No tracking body is installed: the unit's frames go unread.");
  } catch (const TrackingThreadEnd&) {
  }
  platform::setSleepCancelFlag(nullptr);
  gConnection.DataThreadIsRunning = false;
}

void SlateHIDController::handleHIDReportThread() {
  auto& c = gConnection;
  auto& q = gReportChannel;
  std::unique_ptr<platform::HidInterface> iface = startHidDeviceInterface();
  if (!iface) {
    platform::diagLine("pphidDeviceInterface = 0, handleHIDReportThread exit.");
  } else {
    if (c.connect == 0 && !macosx10_3 && gServices.eventService)
      c.connect = gServices.eventService->open();

    int opened = iface->open();
    if (opened != 0) {
      // A unit that cannot be opened can neither be read nor written nor watched for removal:
      // the connection ends here, and its tracking thread with it.
      platform::diag("Open pphidDeviceInterface failed, ioReturnValue = %d\n", opened);
      platform::diag("regist remove callback function failed, ioReturnValue = %d\n", opened);
    } else {
      platform::diagLine("start ReportInterface...");
      platform::diagLine("Testing setReport Interface (while failed to setReport to stop)...");
      // Only an open unit is shown to the tracking thread, so that its first command reaches it.
      {
        std::lock_guard guard(c.interfaceLock);
        c.pphidDeviceInterface.store(iface.get(), std::memory_order_release);
      }
      while (!c.exitHidReportThread) {
        auto result = iface->waitReport(q.reportBuffer, kReportSlice);
        if (result == platform::ReportWait::Report)
          hidReportCallbackFunction();
        else if (result == platform::ReportWait::Removed)
          hidRemoveCallbackFunction();
      }
      c.ending = true;
      c.exitHidReportThread = false;
      // Withdrawn before it is closed: no send can reach a closed device.
      {
        std::lock_guard guard(c.interfaceLock);
        c.pphidDeviceInterface.store(nullptr, std::memory_order_release);
      }
      wakeReaders();
      platform::wakeSleepers();
      platform::diag("Close result = %d\n", iface->close());
    }
    iface.reset();
    platform::sleepMs(20);
  }

  c.ending = true;
  wakeReaders();
  platform::wakeSleepers();
  c.exitHidReportThread = false;
  if (uint32_t handle = c.connect.exchange(0)) {
    if (gServices.eventService) gServices.eventService->close(handle);
  }
  platform::sleepMs(100);
  c.hidReportThreadHasStart = false;
}

}  // namespace penwise
