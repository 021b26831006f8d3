// The engine from its start against a virtual unit, without the driver: the demo and the
// replay tool run a pen session or a recording this way.
#pragma once

#include <functional>
#include <memory>

#include "platform/event_service.h"
#include "platform/virtual_unit/virtual_bus.h"

namespace penwise::tools {

struct UnitRun {
  int arrivals = 0;
  int removals = 0;
  bool running = false;  // the start-up ended and the unit streamed
};

// Plugs `unit` into a bus of its own, with the driver's defaults for settings (a scratch
// settings folder) and a 1920 × 1080 screen, posting pointer events to `events`; once the
// engine runs, calls `whileRunning` on this thread, then unplugs the unit and waits until the
// engine has let it go.
UnitRun runEngineOnUnit(const std::shared_ptr<vu::VirtualUnit>& unit,
                        platform::EventService* events, const std::function<void()>& whileRunning);

}  // namespace penwise::tools
