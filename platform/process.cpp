// Ending the process.
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>

namespace penwise::platform {

void endProcess(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace penwise::platform
