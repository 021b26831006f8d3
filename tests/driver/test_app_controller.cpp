// The application controller's states and transitions, driven by the virtual unit, the
// platform's notices and the user's choices, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDBusConnection>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/app_controller.h"
#include "driver/board_screen.h"
#include "driver/calibration_check_window.h"
#include "driver/qt_services.h"
#include "driver/session_events.h"
#include "driver/virtual_unit_mode.h"
#include "driver/wait_window.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/device_connection.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/report_channel.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/access_problem.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/press_watch.h"
#include "platform/recording_events.h"
#include "platform/virtual_unit/unit_storage.h"
#include "platform/virtual_unit/virtual_bus.h"
#include "tests/driver/qt_test_app.h"
#include "tools/stored_calibration.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;

// A main screen whose size the test changes; at first that of the platform's screen.
class ChangingScreen final : public platform::MainScreen {
 public:
  ChangingScreen() {
    QSize real = QGuiApplication::primaryScreen()->size();
    size_ = {static_cast<double>(real.width()), static_cast<double>(real.height())};
  }
  platform::ScreenSize size() const override {
    std::lock_guard guard(lock_);
    return size_;
  }
  void set(platform::ScreenSize size) {
    std::lock_guard guard(lock_);
    size_ = size;
  }

 private:
  mutable std::mutex lock_;
  platform::ScreenSize size_;
};

enum class Entries { Enabled, Disabled, Inconsistent };

// What the user sees.
struct Seen {
  bool waitWindow = false;
  Entries entries = Entries::Inconsistent;
  bool iconOn = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  const char* entries[] = {"enabled", "disabled", "inconsistent"};
  return out << "{wait window " << (s.waitWindow ? "shown" : "hidden") << ", entries "
             << entries[static_cast<int>(s.entries)] << ", icon " << (s.iconOn ? "on" : "off")
             << "}";
}

bool deviceThreadsRunning() {
  return gConnection.DataThreadIsRunning || gConnection.hidReportThreadHasStart;
}

// The services, a virtual unit on its bus and a controller, made fresh for each run.
class DriverWorld {
 public:
  DriverWorld() {
    platform::setTimeScale(0.02);
    resetReportChannelForTest();
    resetDeviceConnectionForTest();
    resetPresenceWatcherForTest();
    userDidSwitchOut = false;
    macosx10_3 = false;
    // No settings files: the driver's defaults.
    bundle = fs::path(::testing::TempDir()) / ("app-" + std::to_string(::getpid()));
    fs::create_directories(bundle / "driver");
    setenv("PENWISE_BUNDLE_PATH", (bundle / "driver").c_str(), 1);
    gServices = {&bus, &bus, &dispatcher, &center, &events, nullptr, &screen, {}, {}};
    unit->setType(0x31, 0x02);
    unit->setFrameRate(100);
    hid = SlateHIDController::sharedHIDController();
    installTrackingLoop();
    // A start-up that holds the connection until the test ends it as the tracking loop does.
    hid->setTrackingBody([this] {
      ++startUps;
      waitForInterface();
      for (uint8_t byte;;) HReadWait(&byte, 1);
    });
  }

  ~DriverWorld() {
    app.reset();
    hid->setTrackingBody(nullptr);
    gServices = {};
    unsetenv("PENWISE_BUNDLE_PATH");
    fs::remove_all(bundle);
  }

  void makeController(AppController::Hooks hooks = {}) {
    hooks.alert = [this](const QString& title, const QString& message) {
      alerts.push_back((title + ": " + message).toStdString());
    };
    hooks.quit = [this] { ++quits; };
    hooks.exit = [this](int status) { exits.push_back(status); };
    app = std::make_unique<AppController>(std::move(hooks));
    app->followSession(session);
    // Added after the controller's own observers: each sees what the controller made of the
    // notification.
    for (const char* name : {"HIDAddedOrRemoved", "EndOfStarting", "HIDCalibrateSucceed"})
      center.addObserver(name, [this, name] { noticed.push_back({name, seen()}); });
  }

  Seen seen() const {
    Seen s;
    s.waitWindow = app->waitWindow()->isVisible();
    s.iconOn = app->iconIsOn();
    QList<QAction*> items = app->dockMenu()->actions();
    bool inMenu =
        items.contains(app->calQuickMenuItem()) || items.contains(app->calAdvancedMenuItem());
    bool firstTwo = items.size() >= 2 && items[0] == app->calQuickMenuItem() &&
                    items[1] == app->calAdvancedMenuItem();
    bool barOn = app->calBarMenu()->isEnabled() && app->calAdvBarMenu()->isEnabled() &&
                 app->checkCalibrationItem()->isEnabled();
    bool barOff = !app->calBarMenu()->isEnabled() && !app->calAdvBarMenu()->isEnabled() &&
                  !app->checkCalibrationItem()->isEnabled();
    if (app->calMenuIsValid() && firstTwo && barOn)
      s.entries = Entries::Enabled;
    else if (!app->calMenuIsValid() && !inMenu && barOff)
      s.entries = Entries::Disabled;
    return s;
  }

  size_t notices(const std::string& name) const {
    size_t n = 0;
    for (const auto& [what, s] : noticed) n += what == name;
    return n;
  }
  // Waits until `count` notifications of `name` have been handled.
  bool waitForNotices(const std::string& name, size_t count) {
    return QTest::qWaitFor([&] { return notices(name) >= count; }, kWaitMs);
  }
  // What the user saw right after the last notification of `name`.
  Seen lastSeen(const std::string& name) const {
    for (auto it = noticed.rbegin(); it != noticed.rend(); ++it)
      if (it->first == name) return it->second;
    ADD_FAILURE() << "no " << name;
    return {};
  }

  fs::path bundle;
  vu::VirtualBus bus;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  QtMainThreadDispatcher dispatcher;
  platform::NotificationCenter center;
  ChangingScreen screen;
  platform::RecordingEvents events;
  SessionEvents session{QDBusConnection(QStringLiteral("not connected"))};
  SlateHIDController* hid = nullptr;
  std::atomic<int> startUps{0};
  std::unique_ptr<AppController> app;
  std::vector<std::pair<std::string, Seen>> noticed;
  std::vector<std::string> alerts;
  int quits = 0;
  std::vector<int> exits;
};

enum class Step {
  Launch,         // the platform's did-finish-launching
  Plug,           // the unit arrives
  Unplug,         // the unit is removed
  EndStartUp,     // the tracking thread asks for "EndOfStarting", as after its start-up
  SwitchOut,      // logind: this session goes to the background
  BecomeActive,   // logind: this session comes back
  SameScreen,     // a screen notice that leaves the main screen's size as it is
  NewScreen,      // the main screen gets another size
  ConfirmNormal,  // the normal calibration from the menu, confirmed in the dialog
  Escape,         // Escape in the calibration window
  SleepAndWake,   // logind: the system sleeps and wakes again
  ScreenBurst,    // a monitor plugged in: several screen signals in a row, a new size
};

const char* stepName(Step step) {
  const char* names[] = {"Launch",        "Plug",         "Unplug",       "EndStartUp",
                         "SwitchOut",     "BecomeActive", "SameScreen",   "NewScreen",
                         "ConfirmNormal", "Escape",       "SleepAndWake", "ScreenBurst"};
  return names[static_cast<int>(step)];
}

struct Expect {
  Seen seen;
  bool threads;       // device threads running
  int startUps;       // connections started so far
  bool calibrating;   // a calibration has been started and has not reported its end
  const char* alert;  // the last alert so far, or null for none
};

constexpr Entries kOn = Entries::Enabled;
constexpr Entries kOff = Entries::Disabled;

struct Scenario {
  const char* name;
  std::vector<std::pair<Step, Expect>> steps;
};

const char kInProgress[] = "Alert: Calibration is already in progress ...";
const char kCanceling[] = "Alert: Canceling calibration.";

// The states of the state table: no unit, starting, tracking, calibrating.
const Expect kNoUnit{{false, kOff, false}, false, 0, false, nullptr};
Expect starting(int startUps) {
  return {{true, kOff, false}, true, startUps, false, nullptr};
}
Expect tracking(int startUps) {
  return {{false, kOn, true}, true, startUps, false, nullptr};
}

const Scenario kScenarios[] = {
    {"arrival, start-up and removal",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::Unplug, {{false, kOff, false}, false, 1, false, nullptr}}}},
    {"removal while starting hides the wait window at once",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::Unplug, {{false, kOff, false}, false, 1, false, nullptr}}}},
    {"a screen notice without a size change changes nothing",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::SameScreen, tracking(1)}}},
    {"a new screen size runs the start-up again",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::NewScreen, starting(2)},
      {Step::EndStartUp, tracking(2)}}},
    {"a new screen size without a unit starts nothing",
     {{Step::Launch, kNoUnit}, {Step::NewScreen, kNoUnit}}},
    {"switching out during start-up and back starts it from scratch",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::SwitchOut, starting(1)},
      {Step::BecomeActive, starting(2)},
      {Step::EndStartUp, tracking(2)}}},
    {"a unit arriving while switched out waits for the user's return",
     {{Step::Launch, kNoUnit},
      {Step::SwitchOut, kNoUnit},
      {Step::Plug, kNoUnit},
      {Step::BecomeActive, starting(1)},
      {Step::EndStartUp, tracking(1)}}},
    {"switching back while tracking leaves the tracking alone",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::SwitchOut, tracking(1)},
      {Step::BecomeActive, tracking(1)}}},
    {"a second calibration is refused, Escape cancels the first",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::ConfirmNormal, {{false, kOn, true}, true, 1, true, nullptr}},
      {Step::ConfirmNormal, {{false, kOn, true}, true, 1, true, kInProgress}},
      {Step::Escape, {{false, kOn, true}, true, 1, false, kCanceling}}}},
    {"removal during a calibration stops it",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::ConfirmNormal, {{false, kOn, true}, true, 1, true, nullptr}},
      {Step::Unplug, {{false, kOff, false}, false, 1, false, kCanceling}}}},
    // The device threads are restarted too, so that the start-up for the new size ends the wait.
    {"a new screen size during a calibration stops it and starts again",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::ConfirmNormal, {{false, kOn, true}, true, 1, true, nullptr}},
      {Step::NewScreen, {{true, kOff, false}, true, 2, false, kCanceling}},
      {Step::EndStartUp, {{false, kOn, true}, true, 2, false, kCanceling}}}},
    // A unit that reset itself in the sleep streams no more without a removal to say so.
    {"a wake brings the unit up again",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::SleepAndWake, starting(2)},
      {Step::EndStartUp, tracking(2)}}},
    {"a wake without a unit starts nothing",
     {{Step::Launch, kNoUnit}, {Step::SleepAndWake, kNoUnit}}},
    {"a wake during a calibration stops it and starts again",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::ConfirmNormal, {{false, kOn, true}, true, 1, true, nullptr}},
      {Step::SleepAndWake, {{true, kOff, false}, true, 2, false, kCanceling}},
      {Step::EndStartUp, {{false, kOn, true}, true, 2, false, kCanceling}}}},
    {"a burst of screen signals runs the start-up again once",
     {{Step::Launch, kNoUnit},
      {Step::Plug, starting(1)},
      {Step::EndStartUp, tracking(1)},
      {Step::ScreenBurst, starting(2)},
      {Step::EndStartUp, tracking(2)}}},
    {"a calibration confirmed while starting does not start",
     {{Step::Launch, kNoUnit}, {Step::Plug, starting(1)}, {Step::ConfirmNormal, starting(1)}}},
};

// A failed step ends its scenario only.
void runScenario(const Scenario& scenario) {
  DriverWorld w;
  w.makeController();
  auto& app = w.app;
  // The main thread never pauses for the unit: the tray and the windows answer throughout.
  struct MainThreadPauses {
    MainThreadPauses() {
      platform::setSleepObserver([this, main = std::this_thread::get_id()](double) {
        if (std::this_thread::get_id() == main) ++count;
      });
    }
    ~MainThreadPauses() {
      platform::setSleepObserver({});
      EXPECT_EQ(count.load(), 0) << "pauses on the main thread";
    }
    std::atomic<int> count{0};
  } mainThreadPauses;
  size_t plugs = 0, calibrationEnds = 0, ends = 0;
  for (const auto& [step, expect] : scenario.steps) {
    SCOPED_TRACE(stepName(step));
    platform::DiagCapture log;
    // The state right after the controller handled the step's notification, if it has one.
    std::optional<Seen> atNotice;
    switch (step) {
      case Step::Launch:
        app->applicationDidFinishLaunching();
        break;
      case Step::Plug:
      case Step::Unplug:
        if (step == Step::Plug)
          w.bus.plug(w.unit);
        else
          w.bus.unplug(w.unit);
        // While switched out the watcher still reports the unit.
        ASSERT_TRUE(w.waitForNotices("HIDAddedOrRemoved", ++plugs));
        atNotice = w.lastSeen("HIDAddedOrRemoved");
        break;
      case Step::EndStartUp:
        // A real start-up ends only after its report thread has opened the unit; on a loaded
        // machine the test's notice could otherwise come first.
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return gConnection.pphidDeviceInterface.load() != nullptr; }, kWaitMs));
        w.dispatcher.post([c = w.hid] { c->hideWaitWnd(); });
        ASSERT_TRUE(w.waitForNotices("EndOfStarting", ++ends));
        atNotice = w.lastSeen("EndOfStarting");
        break;
      case Step::SwitchOut:
        emit w.session.userWillSwitchOut();
        EXPECT_TRUE(userDidSwitchOut);
        break;
      case Step::BecomeActive:
        emit w.session.userWillBecomeActive();
        EXPECT_FALSE(userDidSwitchOut);
        break;
      case Step::SameScreen:
      case Step::NewScreen:
        if (step == Step::NewScreen) w.screen.set({1024, 768});
        app->applicationDidChangeScreenParameters();
        EXPECT_EQ(log.count("====== screen size is changed. ==========\n"), 1u);
        EXPECT_EQ(app->screenWidth(), w.screen.size().width);
        break;
      case Step::ConfirmNormal:
        app->calibrateQuick();
        EXPECT_TRUE(app->calWindow()->isVisible());
        app->goonCalibrate();
        EXPECT_FALSE(app->calWindow()->isVisible());
        break;
      case Step::SleepAndWake:
        emit w.session.systemWillSleep();
        EXPECT_FALSE(app->systemIsActive());
        emit w.session.systemDidWakeUp();
        EXPECT_TRUE(app->systemIsActive());
        break;
      case Step::ScreenBurst: {
        platform::ScreenSize now = w.screen.size();
        w.screen.set({now.width == 1024 ? 1280.0 : 1024.0, 768});
        for (int k = 0; k < 5; ++k) {
          app->screensMayHaveChanged();
          QTest::qWait(2);
        }
        // The screens are looked at once, after they have settled.
        EXPECT_EQ(log.count("====== screen size is changed. ==========\n"), 0u);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return log.count("====== screen size is changed. ==========\n") == 1; },
            kWaitMs));
        QTest::qWait(100);
        EXPECT_EQ(log.count("====== screen size is changed. ==========\n"), 1u);
        break;
      }
      case Step::Escape:
        w.center.post("CancelCalibrating");
        ASSERT_TRUE(w.waitForNotices("HIDCalibrateSucceed", ++calibrationEnds));
        atNotice = w.lastSeen("HIDCalibrateSucceed");
        break;
    }
    if (atNotice) {
      EXPECT_EQ(*atNotice, expect.seen) << "when the notification was handled";
    }
    // Threads end, connections start and calibrations report on other threads.
    (void)QTest::qWaitFor(
        [&] {
          return deviceThreadsRunning() == expect.threads && w.startUps == expect.startUps &&
                 app->calibrationIsLaunched() == expect.calibrating &&
                 w.alerts.empty() == (expect.alert == nullptr);
        },
        kWaitMs);
    EXPECT_EQ(w.seen(), expect.seen);
    EXPECT_EQ(deviceThreadsRunning(), expect.threads);
    EXPECT_EQ(w.startUps, expect.startUps);
    EXPECT_EQ(app->calibrationIsLaunched(), expect.calibrating);
    if (expect.alert) {
      EXPECT_EQ(w.alerts.empty() ? "" : w.alerts.back(), expect.alert);
    } else {
      EXPECT_TRUE(w.alerts.empty());
    }
  }
}

TEST(AppController, StatesAndTransitions) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    runScenario(scenario);
  }
}

TEST(AppController, SleepAndWakeOnlyMarkTheSystem) {
  DriverWorld w;
  w.makeController();
  emit w.session.systemWillSleep();
  EXPECT_FALSE(w.app->systemIsActive());
  emit w.session.systemDidWakeUp();
  EXPECT_TRUE(w.app->systemIsActive());
}

TEST(AppController, MenuChoicesSetTheGridAndPlaceTheDialog) {
  DriverWorld w;
  std::ofstream(w.bundle / "refN.txt") << "n 3 n 4 a 6 a 7 s 9";
  w.makeController();
  auto& app = w.app;
  EXPECT_EQ(app->grids(), (CalibrationGrids{3, 4, 6, 7, 9}));
  struct Case {
    void (AppController::*choose)();
    int rows, columns;
    const char* log;
  } cases[] = {
      {&AppController::calibrateAdvanced, 6, 7, "Advanced: 3,4  6,7   ----------------  \n"},
      {&AppController::calibrateQuick, 3, 4, "calibrateQuick: 3,4  6,7   ----------------  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    platform::DiagCapture log;
    (app.get()->*c.choose)();
    EXPECT_EQ(log.count(c.log), 1u);
    EXPECT_EQ(app->chosenRows(), c.rows);
    EXPECT_EQ(app->chosenColumns(), c.columns);
    EXPECT_EQ(gSettings.refNx, c.columns);
    EXPECT_EQ(gSettings.refNy, c.rows);
    QWidget* dialog = app->calWindow();
    ASSERT_TRUE(dialog->isVisible());
    // Centred across, 80 points above the middle.
    QRect g = dialog->geometry();
    platform::ScreenSize screen = w.screen.size();
    EXPECT_NEAR(g.x() + g.width() / 2.0, screen.width / 2, 1);
    EXPECT_NEAR(g.y() + g.height() / 2.0, screen.height / 2 - 80, 1);
    app->cancelCalibrate();
    EXPECT_FALSE(dialog->isVisible());
  }
}

TEST(AppController, ExitAsksFirstAndToolsAreLaunched) {
  DriverWorld w;
  int launched = 0;
  AppController::Hooks hooks;
  hooks.launchTools = [&] { ++launched; };
  w.makeController(std::move(hooks));
  auto& app = w.app;
  app->startWhiteboard();
  EXPECT_EQ(launched, 1);
  app->exitDlg();
  EXPECT_TRUE(app->exitWindow()->isVisible());
  app->hideExitWindow();
  EXPECT_FALSE(app->exitWindow()->isVisible());
  EXPECT_EQ(w.quits, 0);
  app->exitDlg();
  app->exitApplication();
  EXPECT_FALSE(app->exitWindow()->isVisible());
  EXPECT_EQ(w.quits, 1);
}

// A device thread that may not open the unit or the pointer device: the user sees it once, in
// an alert on the main thread, and no more once the controller is gone.
TEST(AppController, RefusedDeviceAccessIsShownOnceInAnAlert) {
  platform::resetAccessProblemsForTest();
  DriverWorld w;
  w.makeController();
  w.app->showAccessProblems();
  const std::string text = platform::unitAccessDeniedText("/dev/hidraw7");
  std::thread device([&] {
    platform::reportAccessProblem(text);
    platform::reportAccessProblem(text);
  });
  device.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.alerts.empty(); }, kWaitMs));
  QTest::qWait(20);
  ASSERT_EQ(w.alerts.size(), 1u);
  EXPECT_EQ(w.alerts[0], "Penwise Driver: " + text);
  w.app.reset();
  platform::reportAccessProblem(platform::unitAccessDeniedText("/dev/hidraw8"));
  QTest::qWait(20);
  EXPECT_EQ(w.alerts.size(), 1u);
  platform::resetAccessProblemsForTest();
}

// The engine's word on a unit the pen cannot point with reaches the user from the tracking
// thread; a unit that cannot be brought up ends the driver with a failure, after the alert.
TEST(AppController, UnitProblemsAreShownAndAFatalOneEndsTheDriverAfterItsAlert) {
  DriverWorld w;
  w.makeController();
  w.app->showUnitProblems();
  std::thread tracking([] {
    gServices.tellUser("no usable calibration");
    gServices.endProgram("did not identify itself", kUnitProblemStatus);
  });
  tracking.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.exits.empty(); }, kWaitMs));
  EXPECT_EQ(w.alerts, (std::vector<std::string>{"Penwise Driver: no usable calibration",
                                                "Penwise Driver: did not identify itself"}));
  EXPECT_EQ(w.exits, std::vector<int>{kUnitProblemStatus});
  EXPECT_EQ(w.quits, 0);
  // Gone with the controller: the engine's word goes to the log alone again.
  w.app.reset();
  EXPECT_FALSE(gServices.tellUser);
  EXPECT_FALSE(gServices.endProgram);
}

TEST(AppController, WithoutATrayTheWindowCarriesTheMenu) {
  DriverWorld w;
  w.makeController();
  // The offscreen platform has no tray.
  EXPECT_EQ(w.app->trayIcon(), nullptr);
  EXPECT_TRUE(w.app->mainWindow()->isVisible());
}

TEST(AppController, TheTrayMenuOpensBesideTheIconInsideItsScreen) {
  struct Case {
    const char* name;
    QRect icon, screen;
    QPoint expected;
  };
  const QSize menu(200, 300);
  const Case cases[] = {
      {"below an icon in a top panel", {900, 0, 24, 24}, {0, 0, 1024, 768}, {900 - 76, 24}},
      {"above an icon in a bottom panel", {100, 744, 24, 24}, {0, 0, 1024, 768}, {100, 444}},
      {"inside the left edge of the second monitor",
       {1024, 0, 24, 24},
       {1024, 0, 800, 600},
       {1024, 24}},
      {"on a screen shorter than the menu, at its top", {10, 0, 24, 24}, {0, 0, 400, 200}, {10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menuPlaceAtIcon(c.icon, menu, c.screen), c.expected);
  }
}

TEST(AppController, TheMonitorSubmenuListsTheScreensAndKeepsTheChoice) {
  fs::path prefs = fs::path(::testing::TempDir()) / ("prefs-" + std::to_string(::getpid()));
  fs::remove_all(prefs);
  setenv("PENWISE_PREFERENCES_ROOT", prefs.c_str(), 1);
  {
    DriverWorld w;
    w.makeController();
    QMenu* monitors = w.app->monitorMenu()->menu();
    bool inDockMenu = false;
    for (QAction* item : w.app->dockMenu()->actions()) inDockMenu |= item->menu() == monitors;
    EXPECT_TRUE(inDockMenu);
    QList<QScreen*> screens = QGuiApplication::screens();
    QList<QAction*> entries = monitors->actions();
    ASSERT_EQ(entries.size(), screens.size());
    for (int i = 0; i < entries.size(); ++i) {
      EXPECT_TRUE(entries[i]->text().startsWith(screens[i]->name())) << i;
      EXPECT_EQ(entries[i]->isChecked(), screens[i] == QGuiApplication::primaryScreen()) << i;
    }
    const QString primary = QGuiApplication::primaryScreen()->name();
    // A name no screen has (a monitor unplugged since) is kept all the same, for its return,
    // and the board stays on the primary screen; a pick in the menu is kept as well.
    const struct {
      std::function<void()> choose;
      QString kept;
    } choices[] = {
        {[&] { w.app->chooseBoardScreen("gone"); }, "gone"},
        {[&] { w.app->monitorMenu()->menu()->actions().at(0)->trigger(); }, screens[0]->name()},
    };
    for (const auto& c : choices) {
      SCOPED_TRACE(c.kept.toStdString());
      c.choose();
      platform::PreferenceStore store;
      EXPECT_EQ(rememberedBoardScreen(store), c.kept);
      EXPECT_EQ(boardScreen()->name(), primary);
      EXPECT_TRUE(w.app->monitorMenu()->menu()->actions().at(0)->isChecked());
    }
  }
  setBoardScreenName({});
  unsetenv("PENWISE_PREFERENCES_ROOT");
  fs::remove_all(prefs);
}

// A whole calibration through the user interface: the virtual pen touches each target, the
// new block goes into the unit and the driver tracks with it.
TEST(AppController, CalibrationWithTheVirtualPen) {
  DriverWorld w;
  platform::ScreenSize screen = w.screen.size();
  int width = static_cast<int>(screen.width), height = static_cast<int>(screen.height);
  ASSERT_TRUE(tools::storeCalibrationForScreen(*w.unit, width, height, 5, 5, 5, "mild"));
  std::vector<uint8_t> before = w.unit->storage().read(vu::StoredBlock::Calibration);
  vu::PenPlayer pen;
  ASSERT_TRUE(pen.setCamera("mild", width, height));
  pen.attachTo(*w.unit);
  platform::PressWatch watch(&w.events, nullptr);
  gServices.eventService = watch.eventService();
  gCheckServices = {&watch, [&pen](double x, double y) { pen.touchTarget(x, y); }};
  w.hid->setTrackingBody(nullptr);  // the real start-up and tracking loop
  std::unique_ptr<PenTouchingDisplay> touching;
  AppController::Hooks hooks;
  hooks.calibrationDisplay = [&](CalibrationDisplay& shown) {
    touching = std::make_unique<PenTouchingDisplay>(shown, pen, w.screen);
    return touching.get();
  };
  w.makeController(std::move(hooks));
  w.app->applicationDidFinishLaunching();
  w.bus.plug(w.unit);
  ASSERT_TRUE(w.waitForNotices("EndOfStarting", 1));
  EXPECT_EQ(w.lastSeen("EndOfStarting"), (Seen{false, kOn, true}));

  w.app->calibrateQuick();
  w.app->goonCalibrate();
  ASSERT_TRUE(w.waitForNotices("HIDCalibrateSucceed", 1));
  EXPECT_TRUE(w.alerts.empty());
  // Taking the calibration into use, until the tables are built.
  EXPECT_EQ(w.lastSeen("HIDCalibrateSucceed"), (Seen{true, kOff, false}));
  EXPECT_EQ(w.notices("EndOfStarting"), 1u);
  ASSERT_TRUE(w.waitForNotices("EndOfStarting", 2));
  EXPECT_EQ(w.lastSeen("EndOfStarting"), (Seen{false, kOn, true}));
  std::vector<uint8_t> after = w.unit->storage().read(vu::StoredBlock::Calibration);
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);

  // The pen now clicks where it taps.
  w.events.clear();
  pen.play(vu::PenSession().tap(200, 150).lift(40));
  auto clicked = [&] {
    for (const auto& line : w.events.lines())
      if (line.rfind("click left up", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(clicked, kWaitMs));
  int presses = 0;
  for (const auto& line : w.events.lines()) {
    int x = 0, y = 0;
    if (std::sscanf(line.c_str(), "click left down %d %d", &x, &y) == 2) {
      ++presses;
      EXPECT_NEAR(x, 200, 3);
      EXPECT_NEAR(y, 150, 3);
    }
  }
  EXPECT_EQ(presses, 1);

  // The check that the calibration's end offers, with the pen on its targets: the new
  // calibration is good.
  CalibrationCheckLauncher& launcher = CalibrationCheckLauncher::of(*w.app);
  QMessageBox* offer = launcher.offerBox();
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isVisible());
  QAbstractButton* check = nullptr;
  for (QAbstractButton* button : offer->buttons())
    if (button->text() == QStringLiteral("Check Calibration…")) check = button;
  ASSERT_NE(check, nullptr);
  check->click();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return launcher.check() && launcher.check()->done(); }, kWaitMs));
  const CheckOutcome outcome = launcher.check()->outcome();
  EXPECT_LE(outcome.worst, 3) << "mean " << outcome.mean;
  EXPECT_FALSE(outcome.recalibrate);
  // Closed by the window manager, the check ends as by Escape; the entry then opens a new one.
  ASSERT_NE(launcher.window(), nullptr);
  EXPECT_TRUE(launcher.window()->close());
  EXPECT_EQ(launcher.window(), nullptr);
  launcher.start();
  ASSERT_NE(launcher.window(), nullptr);
  EXPECT_TRUE(launcher.window()->isVisible());
  EXPECT_FALSE(launcher.check()->done());
  launcher.leave();
  gCheckServices = {};

  w.bus.unplug(w.unit);
  EXPECT_TRUE(QTest::qWaitFor([] { return !deviceThreadsRunning(); }, kWaitMs));
}

TEST(QtMainThreadDispatcher, WorkFromOtherThreadsRunsOnTheMainThreadInOrder) {
  QtMainThreadDispatcher dispatcher;
  constexpr int kPerThread = 500;
  std::vector<int> ranA, ranB;
  std::atomic<bool> offMainThread{false};
  auto poster = [&](std::vector<int>& into) {
    for (int i = 0; i < kPerThread; ++i)
      dispatcher.post([&, i] {
        if (QThread::currentThread() != qApp->thread()) offMainThread = true;
        into.push_back(i);
      });
  };
  std::thread a(poster, std::ref(ranA)), b(poster, std::ref(ranB));
  a.join();
  b.join();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return ranA.size() == kPerThread && ranB.size() == kPerThread; }, kWaitMs));
  EXPECT_FALSE(offMainThread);
  for (int i = 0; i < kPerThread; ++i) {
    ASSERT_EQ(ranA[i], i);
    ASSERT_EQ(ranB[i], i);
  }
  EXPECT_EQ(dispatcher.pending(), 0u);
}

}  // namespace
}  // namespace penwise
