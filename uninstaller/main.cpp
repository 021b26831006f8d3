// The Penwise Uninstaller: removes the product as its uninstall script says, with a window or,
// with "-quiet", unattended with lines on standard output.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <strings.h>

#include <csignal>
#include <cstdlib>

#include "platform/log.h"
#include "uninstaller/app_controller.h"
#include "uninstaller/uninstall_info.h"

using namespace penwise;

namespace {

int gTermPipe[2] = {-1, -1};

void onTerminate(int) {
  char byte = 1;
  ssize_t ignored = ::write(gTermPipe[1], &byte, 1);
  (void)ignored;
}

// SIGTERM is a quit request like the menu's Quit: held back while a removal runs. A request
// that comes before the event loop runs waits in the pipe.
bool catchTerminate() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gTermPipe) != 0)
    return false;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as given: Qt takes its own options out of argv, and "-quiet" counts only as
  // the very first one.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Unattended runs need no display (over ssh, from a package script): without one, Qt's
  // offscreen platform stands in.
  bool quiet = argc >= 2 && ::strcasecmp(argv[1], "-quiet") == 0;
  if (quiet && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
      !std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bool terminateCaught = catchTerminate();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("penwise-uninstaller"));
  QApplication::setApplicationDisplayName(QStringLiteral("Penwise Uninstaller"));
  QApplication::setApplicationVersion(QStringLiteral(PENWISE_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);

  // Translations of the LZD_ keys, when the resources hold one for the user's language.
  QTranslator translator;
  if (translator.load(QLocale(), QStringLiteral("penwise-uninstaller"), QStringLiteral("_"),
                      QString::fromStdString(uninstaller::resourceFolder() + "/translations")))
    QApplication::installTranslator(&translator);

  uninstaller::AppController controller;
  if (terminateCaught) {
    auto* notifier = new QSocketNotifier(gTermPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &controller, [&controller] {
      char bytes[16];
      while (::read(gTermPipe[0], bytes, sizeof bytes) > 0) {
      }
      controller.terminate();
    });
  } else {
    platform::platformLog("SIGTERM cannot be caught; it ends the uninstaller at once");
  }
  QTimer::singleShot(0, &controller, [&controller, &arguments] {
    controller.applicationDidFinishLaunching(arguments);
  });
  return QApplication::exec();
}
