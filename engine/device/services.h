// The platform services the device link works through; the program fills them in at start.
#pragma once

#include <functional>
#include <string>

#include "platform/dispatcher.h"
#include "platform/event_service.h"
#include "platform/hid.h"
#include "platform/hotplug.h"
#include "platform/notification_center.h"
#include "platform/screen.h"

namespace penwise {

// Set once, before any device thread starts, and only read afterwards.
struct DeviceServices {
  platform::HidService* hid = nullptr;
  platform::UsbHotplug* hotplug = nullptr;
  platform::MainThreadDispatcher* mainThread = nullptr;
  platform::NotificationCenter* notifications = nullptr;
  // The two paths of synthetic mouse input; either may be missing (its events go nowhere).
  platform::EventService* eventService = nullptr;
  platform::WindowEventService* windowEvents = nullptr;
  platform::MainScreen* mainScreen = nullptr;
  // Shows the user a problem with the unit and what to do about it (the driver's alert); called
  // from any thread. None: the platform log alone says it.
  std::function<void(const std::string& text)> tellUser;
  // Ends the program because of the unit once the user has been told why; called from the
  // tracking thread. None: the process ends at once.
  std::function<void(const std::string& why, int status)> endProgram;
};

extern DeviceServices gServices;

}  // namespace penwise
