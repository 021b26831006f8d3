// The connection to the system's pointer-event service that synthetic mouse input goes through.
#pragma once

#include <cstdint>

namespace penwise::platform {

class EventService {
 public:
  virtual ~EventService() = default;
  // A non-zero handle, or 0 when the service cannot be reached.
  virtual uint32_t open() = 0;
  virtual void close(uint32_t handle) = 0;
};

}  // namespace penwise::platform
