// A second client of the X display that prints every button press and release the server
// delivers, from any device and to any window, until SIGTERM: the witness that the driver
// clicks only where the pen did. With --where, each line also gives the pointer's place on the
// root window when the event arrived: "press 1 at X Y".
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onTerm(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool where = argc > 1 && std::strcmp(argv[1], "--where") == 0;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_button_watch: no display\n");
    return 77;
  }
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    std::fprintf(stderr, "x_button_watch: no XInput 2.2\n");
    return 77;
  }
  // Raw events reach the root window whoever holds a grab and whichever window is under the
  // pointer, so a click on a window of the driver's own counts as well.
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);

  struct sigaction action {};
  action.sa_handler = onTerm;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);

  while (!stopRequested) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      XGenericEventCookie* cookie = &e.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
      if (!XGetEventData(display, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      std::printf("%s %d", cookie->evtype == XI_RawButtonPress ? "press" : "release", raw->detail);
      if (where) {
        // A button follows the motion that XTest or a device sent before it, so the pointer
        // is where the button acted.
        Window root, child;
        int x = 0, y = 0, winX, winY;
        unsigned mask;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &winX, &winY,
                      &mask);
        std::printf(" at %d %d", x, y);
      }
      std::printf("\n");
      std::fflush(stdout);
      XFreeEventData(display, cookie);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 50);
  }
  XCloseDisplay(display);
  return 0;
}
