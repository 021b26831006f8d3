// The Penwise Driver: the tray application that makes the pen tracking unit the pointer.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/app_controller.h"
#include "driver/board_screen.h"
#include "driver/calibration_check_window.h"
#include "driver/demo_script.h"
#include "driver/driver_options.h"
#include "driver/qt_services.h"
#include "driver/session_events.h"
#include "driver/virtual_unit_mode.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/services.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/access_problem.h"
#include "platform/hid_recording.h"
#include "platform/instance_lock.h"
#include "platform/linux/hidraw.h"
#include "platform/linux/udev_hotplug.h"
#include "platform/linux/uinput_events.h"
#include "platform/linux/xtest_events.h"
#include "platform/log.h"
#include "platform/press_watch.h"
#include "platform/recording_events.h"
#include "platform/terminate_request.h"
#include "platform/virtual_unit/pen_session_text.h"
#include "platform/virtual_unit/recording_playback.h"
#include "platform/wire.h"

using namespace penwise;

namespace {

// SIGTERM (the uninstaller's quit request) quits the application as its Exit does.
void quitOnTerminate(QObject* owner) {
  auto* notifier =
      new QSocketNotifier(platform::terminateRequestFd(), QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    platform::takeTerminateRequests();
    QCoreApplication::quit();
  });
}

bool uinputCanBeOpened() {
  int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A Wayland session, where XTest (through XWayland) reaches the windows of X11 programs only.
bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display && *display;
}

// What the user is told when the pointer goes through XTest in a Wayland session.
std::string xtestOnWaylandText(PointerBackEnd chosen) {
  const std::string why = chosen == PointerBackEnd::XTest
                              ? "the pointer goes through XTest (--pointer xtest)"
                              : "/dev/uinput cannot be opened, so the pointer goes through XTest";
  return "This is a Wayland session and " + why +
         ": the pen reaches only the windows of X11 programs. Give your user write access to "
         "/dev/uinput (install the package's udev rule, then log out and in) and start the "
         "driver again.";
}

// The pointer back ends the command line asks for, kept for the life of the program.
struct PointerOutput {
  std::unique_ptr<platform::linux_::UinputEventService> uinput;
  std::unique_ptr<platform::linux_::XTestEventService> xtest;
  std::unique_ptr<platform::RecordingEvents> record;
  FILE* recordFile = nullptr;
  ~PointerOutput() {
    record.reset();
    if (recordFile && recordFile != stdout) std::fclose(recordFile);
  }
};

// Fills the event services in; false (with a message) when the chosen back end cannot be had.
bool choosePointer(const DriverOptions& options, const platform::MainScreen& screen,
                   PointerOutput& out) {
  switch (options.pointer) {
    case PointerBackEnd::Record:
      out.recordFile =
          options.recordFile.empty() ? stdout : std::fopen(options.recordFile.c_str(), "w");
      if (!out.recordFile) {
        std::fprintf(stderr, "penwise-driver: cannot write %s\n", options.recordFile.c_str());
        return false;
      }
      // Whole lines as they come, so that they can be followed while the driver runs.
      std::setvbuf(out.recordFile, nullptr, _IOLBF, 0);
      out.record = std::make_unique<platform::RecordingEvents>(out.recordFile);
      gServices.eventService = out.record.get();
      gServices.windowEvents = out.record.get();
      return true;
    case PointerBackEnd::XTest:
      out.xtest = platform::linux_::XTestEventService::open(nullptr, &screen);
      if (!out.xtest) {
        std::fprintf(stderr, "penwise-driver: no X display with the XTEST extension\n");
        return false;
      }
      break;
    case PointerBackEnd::Automatic:
      if (!uinputCanBeOpened()) {
        out.xtest = platform::linux_::XTestEventService::open(nullptr, &screen);
        if (out.xtest)
          platform::platformLog("/dev/uinput cannot be opened: the pointer goes through XTest.");
      }
      break;
    case PointerBackEnd::Uinput:
      break;
  }
  if (out.xtest) {
    // The window system's event path is the older one of the engine.
    macosx10_3 = true;
    gServices.windowEvents = out.xtest.get();
  } else {
    out.uinput = std::make_unique<platform::linux_::UinputEventService>(&screen);
    gServices.eventService = out.uinput.get();
  }
  return true;
}

int driverMain(QApplication& app, const DriverOptions& options) {
  installTrackingLoop();
  QtMainThreadDispatcher dispatcher;
  platform::NotificationCenter center;
  QtMainScreen screen;
  {
    // Before anything measures the screen: the virtual unit's calibration is made for it.
    platform::PreferenceStore preferences;
    screen.choose(rememberedBoardScreen(preferences));
  }
  gServices.mainThread = &dispatcher;
  gServices.notifications = &center;
  gServices.mainScreen = &screen;

  PointerOutput pointer;
  if (!choosePointer(options, screen, pointer)) return 1;
  // The calibration check learns where the pen pressed from the presses on their way out,
  // whichever back end takes them.
  platform::PressWatch presses(gServices.eventService, gServices.windowEvents);
  gServices.eventService = presses.eventService();
  gServices.windowEvents = presses.windowEvents();
  gCheckServices.presses = &presses;

  std::unique_ptr<platform::linux_::HidrawService> hidraw;
  std::unique_ptr<platform::linux_::UdevHotplug> udev;
  std::unique_ptr<VirtualUnitRun> virtualUnit;
  if (options.virtualUnit) {
    vu::PenSessionParse session;
    std::optional<vu::RecordingPlayback> playback;
    if (!options.session.empty() && platform::looksLikeHidRecordingFile(options.session)) {
      std::string error;
      playback = vu::readRecordingPlayback(options.session, error);
      if (!playback || options.demo) {
        std::fprintf(stderr, "penwise-driver: %s: %s\n", options.session.c_str(),
                     playback ? "--demo plays a pen session, not a recording" : error.c_str());
        return 2;
      }
    } else if (!options.session.empty()) {
      session = vu::readPenSessionFile(options.session);
      if (!session.ok()) {
        std::fprintf(stderr, "penwise-driver: %s: line %d: %s\n", options.session.c_str(),
                     session.errorLine, session.error.c_str());
        return 2;
      }
    }
    // The demonstration starts with a unit that still has to be calibrated.
    virtualUnit = std::make_unique<VirtualUnitRun>(screen, std::move(session.session),
                                                   !options.demo && !playback);
    if (playback)
      playback->attachTo(virtualUnit->unit());
    else if (!virtualUnit->calibrated() && !options.demo)
      platform::platformLog("The virtual unit holds no calibration for this screen.");
    gServices.hid = &virtualUnit->bus();
    gServices.hotplug = &virtualUnit->bus();
    virtualUnit->touchCheckTargets();
    if (!options.demo) {
      virtualUnit->followStartUp(center);
      // Plugged in before the presence watcher looks.
      virtualUnit->plug();
    }
  } else {
    hidraw = std::make_unique<platform::linux_::HidrawService>();
    udev = std::make_unique<platform::linux_::UdevHotplug>();
    gServices.hid = hidraw.get();
    gServices.hotplug = udev.get();
  }

  int result = 0;
  {
    AppController::Hooks hooks;
    if (virtualUnit)
      hooks.calibrationDisplay = [&](CalibrationDisplay& shown) {
        return virtualUnit->wrap(shown);
      };
    AppController controller(std::move(hooks));
    SessionEvents session;
    controller.followSession(session);
    session.start();
    QObject::connect(&screen, &QtMainScreen::screensChanged, &controller,
                     &AppController::screensMayHaveChanged);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller,
                     &AppController::applicationWillTerminate);
    if (platform::terminateRequestFd() >= 0) quitOnTerminate(&controller);
    controller.showAccessProblems();
    if (pointer.xtest && waylandSession())
      platform::reportAccessProblem(xtestOnWaylandText(options.pointer));
    controller.showUnitProblems();
    QTimer::singleShot(0, &controller, &AppController::applicationDidFinishLaunching);
    platform::NotificationCenter::Token calibrateOnce = 0;
    if (options.calibrate) {
      calibrateOnce = center.addObserver("EndOfStarting", [&] {
        if (calibrateOnce == 0 || !controller.calMenuIsValid()) return;
        center.removeObserver(calibrateOnce);
        calibrateOnce = 0;
        // Once the unit streams, as a person would pick the menu entry.
        QTimer::singleShot(streamStartWait(), &controller, [&controller] {
          controller.calibrateQuick();
          controller.goonCalibrate();
        });
      });
    }
    std::unique_ptr<CheckScript> check;
    if (options.checkCalibration)
      check = std::make_unique<CheckScript>(controller, center, options.pictures);
    std::unique_ptr<DemoScript> demo;
    if (options.demo) {
      demo = std::make_unique<DemoScript>(controller, *virtualUnit, center);
      QTimer::singleShot(0, demo.get(), [&demo] { demo->start(); });
    }
    result = app.exec();
    if (calibrateOnce != 0) center.removeObserver(calibrateOnce);
    // The signal must not write into a pipe that is about to close.
    platform::stopCatchingTerminateRequests();
  }
  // No thread of the engine is left: the controller has stopped them.
  gServices = {};
  gCheckServices = {};
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of the log that goes away (a pipe into head, or grep -m1) must not end the driver
  // mid-message to the unit: writes to it fail instead, and the log goes on to nowhere.
  std::signal(SIGPIPE, SIG_IGN);
  // Answered without a display.
  switch (asksForHelpOrVersion(argc, argv)) {
    case HelpOrVersion::Help:
      std::fputs(kDriverUsage, stdout);
      return 0;
    case HelpOrVersion::Version:
      std::printf("penwise-driver %s\n", PENWISE_VERSION);
      return 0;
    case HelpOrVersion::Neither:
      break;
  }
  // Our own options are checked before a display is needed.
  std::vector<std::string> args(argv + 1, argv + argc);
  DriverOptions options = parseDriverOptions(args, true);
  if (options.error.empty()) {
    if (!platform::catchTerminateRequests())
      platform::platformLog("SIGTERM cannot be caught: the driver cannot be asked to quit.");
    // Before anything looks for a unit, the virtual one included.
    loadUnitProfile();
    if (options.udevRule || options.unitProfile) {
      const wire::UnitProfile& profile = wire::unitProfile();
      std::fputs(
          (options.udevRule ? wire::udevRule(profile) : wire::unitProfileText(profile)).c_str(),
          stdout);
      return 0;
    }
    // A unit of the machine's is driven by one driver per user; the virtual unit is the
    // process's own, and any number of those may run.
    platform::InstanceLock instance;
    if (!options.virtualUnit) {
      instance = platform::InstanceLock::take(platform::userRuntimeFolder(), "penwise-driver.lock");
      if (instance.outcome() == platform::InstanceLock::Outcome::HeldElsewhere) {
        std::fputs("penwise-driver: the driver is already running for this user.\n", stderr);
        return 0;
      }
      if (instance.outcome() == platform::InstanceLock::Outcome::Unavailable)
        platform::platformLog(
            "The instance lock cannot be made (no runtime folder, or none this user can write "
            "to): a second driver is not kept from starting.");
    }
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(driver);
    QApplication::setApplicationName(QStringLiteral("Penwise Driver"));
    QApplication::setApplicationVersion(QStringLiteral(PENWISE_VERSION));
    // The tray icon keeps the driver running; its windows come and go.
    QApplication::setQuitOnLastWindowClosed(false);
    // What Qt has left must be ours.
    options = parseDriverOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.error.empty()) {
      // Recorded pointer lines as they come (the diagnostic lines are written unbuffered).
      std::setvbuf(stdout, nullptr, _IOLBF, 0);
      return driverMain(app, options);
    }
  }
  std::fprintf(stderr, "penwise-driver: %s\n\n%s", options.error.c_str(), kDriverUsage);
  return 2;
}
