// Run, Hold and the type probe.
#include "engine/device/command_set.h"

#include "engine/device/report_channel.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

void Run() {
  platform::diagText("<Run ");
  sendCmd('r');
  platform::diagText("Run>");
}

void Hold() {
  platform::diagText("<Hold ");
  sendCmd('p');
  platform::sleepMs(500);
  drainQueue();
  holdUntilQuiet();
  platform::diagText("Hlod>\n");
}

void holdUntilQuiet() {
  // Each byte that still trickles in after the stop buys another 200 ms.
  uint8_t byte;
  while (HRead(&byte, 1) == 1) platform::sleepMs(200);
}

int CheckAXType(UnitType& read) {
  platform::diagLine("CheckAXType:");
  platform::sleepMs(500);
  sendCmd('p');
  platform::sleepMs(500);
  drainQueue();
  sendCmd('T');
  uint8_t b[4];
  HReadWait(b, 4);
  platform::diag("read %d: %2x %2x %2x %2x\n", 4, b[0], b[1], b[2], b[3]);
  platform::diagText("Read 4. ");
  if (b[0] + b[2] != 255 || b[1] + b[3] != 255) return 0;
  read.type = b[0];
  read.version = b[1];
  platform::diag("Type=%2x %2x\n\n", read.type, read.version);
  return 1;
}

}  // namespace penwise
