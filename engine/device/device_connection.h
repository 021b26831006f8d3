// The connection flags shared by the report thread, the tracking thread and the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/hid.h"

namespace penwise {

struct DeviceConnection {
  std::atomic<bool> hidReportThreadHasStart{false};
  std::atomic<bool> exitHidReportThread{false};
  std::atomic<bool> DataThreadIsRunning{false};
  // The report thread has left its loop (or found nothing) and is winding down.
  std::atomic<bool> ending{false};
  // The open interface, owned by the report thread. Writers and anyone who interrupts it hold
  // interfaceLock, which the report thread also takes before it unpublishes the interface, so
  // that no send can reach a closed device.
  std::atomic<platform::HidInterface*> pphidDeviceInterface{nullptr};
  std::mutex interfaceLock;
  std::atomic<uint32_t> connect{0};
  // Messages being sent (UnitMessage) and an end asked for meanwhile; guarded by messageLock.
  std::mutex messageLock;
  int messagesOpen = 0;
  bool endWanted = false;
};

extern DeviceConnection gConnection;

// Report thread: finds the unit's interface; the caller owns it, opens it and publishes it.
std::unique_ptr<platform::HidInterface> startHidDeviceInterface();
bool matchingMyHIDDevice(const platform::HidDeviceInfo& service);
void hidRemoveCallbackFunction();

// Sends one output report through the open interface: 0, the interface's error, or -1 when
// none is open.
int sendOutputReport(const uint8_t (&report)[8]);

// A message the unit takes in several parts: a command that announces a block or a table and
// the block or table itself, or a command longer than one report. Once begun it is sent whole,
// since a unit left inside one takes the next connection's commands as the rest of it, and only
// pulling the unit out resets it. An end asked for meanwhile (a new screen, a wake, a user
// switch, a quit) takes effect when the message is out; a removal does not wait. A message
// begun after an end was asked for is not sent at all: the guard is false, and the sender gives
// up. Tracking thread; messages may nest.
class UnitMessage {
 public:
  UnitMessage();
  ~UnitMessage();
  UnitMessage(const UnitMessage&) = delete;
  UnitMessage& operator=(const UnitMessage&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_ = false;
};

// Asks the connection to end: at once, or when the message being sent is out.
void requestConnectionEnd();
// Whether an end is asked for and waits for a message.
bool connectionEndAsked();
// Ends it at once, message or not (a unit that takes no reports must not hold a quit).
void forceConnectionEnd();

// Tracking thread: waits (10 ms polls) for the interface. A report thread that ends without one
// takes its tracking thread with it.
void waitForInterface();

// The status a program ends with when the unit cannot be brought up.
constexpr int kUnitProblemStatus = 1;

// Tells the user of something that keeps the pen from pointing and what to do about it: on the
// platform log, and in the program's alert once per connection (a problem that every start-up
// finds again is not shown again until the unit is reconnected).
void tellUser(const std::string& text);
// Main thread, when a connection starts: its problems are new again.
void forgetToldProblems();

// Tracking thread: ends the whole program because of the unit, saying why on the platform log
// and, where the program has one, in its alert first.
[[noreturn]] void endForUnit(const std::string& why);

// Tests only, with no device thread running.
void resetDeviceConnectionForTest();

}  // namespace penwise
