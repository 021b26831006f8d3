// The Penwise Uninstaller: removes the product as its uninstall script says, with a window or,
// with "-quiet", unattended with lines on standard output.
#include <unistd.h>

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <strings.h>

#include <cstdlib>

#include "platform/log.h"
#include "platform/terminate_request.h"
#include "uninstaller/app_controller.h"
#include "uninstaller/uninstall_info.h"

using namespace penwise;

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
  // SIGTERM is a quit request like the menu's Quit: held back while a removal runs.
  bool terminateCaught = platform::catchTerminateRequests();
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
    auto* notifier =
        new QSocketNotifier(platform::terminateRequestFd(), QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &controller, [&controller] {
      platform::takeTerminateRequests();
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
