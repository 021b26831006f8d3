// The application controller: the unit's arrival and removal, start-up, calibration and the
// platform's notices, seen through the tray icon, its menu and the driver's windows.
#include "driver/app_controller.h"

#include "driver/board_screen.h"
#include "driver/calibration_check_window.h"
#include "driver/camera_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

#include "driver/qt_calibration_display.h"
#include "driver/qt_services.h"
#include "driver/session_events.h"
#include "driver/wait_window.h"
#include "engine/config/settings.h"
#include "engine/config/tokens.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/presence_watcher.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/access_problem.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise {

namespace {

constexpr double kWaitWidth = 300;
constexpr double kWaitHeight = 140;
constexpr int kTrayPollMs = 250;

// The value of one label/value pair: 0 when it is missing or no number.
int32_t nextValue(std::FILE* file) {
  std::string token;
  if (tokens::nextToken(file, token) != tokens::TokenRead::kToken) return 0;  // the label
  if (tokens::nextToken(file, token) != tokens::TokenRead::kToken) return 0;
  return tokens::toInteger(token, 10).value_or(0);
}

bool isGridSize(int32_t n) {
  return n >= 3 && n <= 7;
}

// Platforms on which no tray can ever come up: waiting for one would only delay the window.
bool platformHasNoTray() {
  QString name = QGuiApplication::platformName();
  return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

// Closing the window that stands in for the tray asks whether to quit, as the menu's Exit does.
class CloseAsksToExit final : public QObject {
 public:
  CloseAsksToExit(AppController* controller, QObject* parent)
      : QObject(parent), controller_(controller) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only the user's own close: the application closes every window itself when it quits, and
    // a refusal then would cancel the quit.
    if (event->type() == QEvent::Close && event->spontaneous()) {
      event->ignore();
      controller_->exitDlg();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  AppController* controller_;
};

}  // namespace

CalibrationGrids readRefN(std::FILE* file) {
  CalibrationGrids g;
  g.calQuickR = nextValue(file);
  g.calQuickC = nextValue(file);
  g.calAdvR = nextValue(file);
  g.calAdvC = nextValue(file);
  g.sideSpace = nextValue(file);
  if (!isGridSize(g.calQuickR) || !isGridSize(g.calQuickC)) g.calQuickR = g.calQuickC = 5;
  if (!isGridSize(g.calAdvR) || !isGridSize(g.calAdvC)) g.calAdvR = g.calAdvC = 7;
  g.sideSpace = std::clamp(g.sideSpace, 2, 15);
  return g;
}

CalibrationGrids loadCalibrationGrids() {
  // GetFilePath logs the bundle path and finds the file next to the application folder.
  SettingsFile file = GetFilePath("refN.txt");
  CalibrationGrids grids;
  if (file)
    grids = readRefN(file.get());
  else
    platform::diagLine(
        "open file CalData.txt failed! Initlize the calibration data by 5x5 and 7x7.");
  platform::diag("Init RC: %d,%d  %d,%d   ----------------  \n", grids.calQuickR, grids.calQuickC,
                 grids.calAdvR, grids.calAdvC);
  return grids;
}

AppController::AppController(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
  if (!hooks_.alert)
    hooks_.alert = [](const QString& title, const QString& message) {
      QMessageBox box(QMessageBox::Warning, title, message);
      box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
      box.exec();
    };
  if (!hooks_.launchTools)
    hooks_.launchTools = [] { QProcess::startDetached(QStringLiteral("penwise-tools"), {}); };
  if (!hooks_.quit) hooks_.quit = [] { QCoreApplication::quit(); };
  if (!hooks_.exit) hooks_.exit = [](int status) { QCoreApplication::exit(status); };
  init();
  buildMenus();
  buildWindows();
  awakeFromNib();
}

AppController::~AppController() {
  if (showsAccessProblems_) platform::setAccessProblemHandler(nullptr);
  if (showsUnitProblems_) {
    gServices.tellUser = nullptr;
    gServices.endProgram = nullptr;
  }
  shutDown();
  delete tray_;
  if (center_)
    for (auto token : observers_) center_->removeObserver(token);
  delete window_;
  delete calWindow_;
  delete aboutWindow_;
  delete alertWindow_;
  delete dockMenu_;
  delete toolsMenu_;
}

CalibrationGrids AppController::grids() const {
  return {calQuickR, calQuickC, calAdvR, calAdvC, _sideSpace};
}

void AppController::init() {
  hidController = SlateHIDController::sharedHIDController();
  gPresence.slHidController = hidController;
  hidController->registerCalibrationObservers();

  calibrationHasLauching = false;
  SystemIsActive = true;
  mainScreenSize(screenW_, screenH_);
  takeBoardPlace();

  screenSettle_ = new QTimer(this);
  screenSettle_->setSingleShot(true);
  connect(screenSettle_, &QTimer::timeout, this,
          &AppController::applicationDidChangeScreenParameters);

  onImage = QIcon(QStringLiteral(":/penwise/on.svg"));
  offImage = QIcon(QStringLiteral(":/penwise/off.svg"));

  calAdvancedMenuItem_ = new QAction(tr("Calibrate(Advanced)"), this);
  connect(calAdvancedMenuItem_, &QAction::triggered, this, &AppController::calibrateAdvanced);
  calQuickMenuItem_ = new QAction(tr("Calibrate(Normal)"), this);
  connect(calQuickMenuItem_, &QAction::triggered, this, &AppController::calibrateQuick);

  if ((center_ = gServices.notifications)) {
    observers_.push_back(center_->addObserver("HIDAddedOrRemoved", [this] { setAppIcns(); }));
    observers_.push_back(center_->addObserver("EndOfStarting", [this] { beginOrEndStarting(); }));
    observers_.push_back(
        center_->addObserver("HIDCalibrateSucceed", [this] { hidCalibrateSucceed(); }));
  }

  // The display that the calibration thread draws on; it belongs to the main thread, and its
  // calls take their turn there among the engine's other main-thread work.
  calibrationDisplay_ = gServices.mainThread
                            ? std::make_unique<QtCalibrationDisplay>(*gServices.mainThread)
                            : std::make_unique<QtCalibrationDisplay>();
  CalibrationDisplay* display = calibrationDisplay_.get();
  if (hooks_.calibrationDisplay) display = hooks_.calibrationDisplay(*calibrationDisplay_);
  hidController->setCalibrationDisplay(display);
}

// The first half of what an interface file would hold, before the windows that show it: the dock
// menu, which the tray icon opens, and the main window's menu bar, with the actions they share.
void AppController::buildMenus() {
  const QString name = QStringLiteral("Penwise Driver");

  dockMenu_ = new QMenu();
  calDockMenu_ = dockMenu_->addAction(tr("Calibrate(Normal)"));
  calAdvDockMenu_ = dockMenu_->addAction(tr("Calibrate(Advanced)"));
  calibrateDlgItem_ = new QAction(tr("Calibrate..."), this);
  connect(calibrateDlgItem_, &QAction::triggered, this, &AppController::startCalibrateDlg);
  auto* about = new QAction(tr("About Penwise Driver"), this);
  connect(about, &QAction::triggered, this, &AppController::startStandardAboutPanel);
  // The tools: what the unit sees and how well it points, and the drawing program.
  toolsMenu_ = new QMenu(tr("Penwise Tools"));
  auto* cameraView = toolsMenu_->addAction(tr("Camera View"));
  connect(cameraView, &QAction::triggered, this, &AppController::startCameraView);
  // The check needs a tracking unit, as a calibration does: it is offered with the calibrations.
  checkCalibrationItem_ = toolsMenu_->addAction(tr("Check Calibration…"));
  connect(checkCalibrationItem_, &QAction::triggered, this, &AppController::checkCalibration);
  auto* drawing = toolsMenu_->addAction(tr("Drawing Tools"));
  connect(drawing, &QAction::triggered, this, &AppController::startWhiteboard);
  QAction* tools = toolsMenu_->menuAction();
  auto* exit = new QAction(tr("Exit"), this);
  connect(exit, &QAction::triggered, this, &AppController::exitDlg);
  dockMenu_->addAction(calibrateDlgItem_);
  monitorMenu_ = new MonitorMenu(this);
  connect(monitorMenu_, &MonitorMenu::chosen, this, &AppController::chooseBoardScreen);
  dockMenu_->addMenu(monitorMenu_->menu());
  dockMenu_->addSeparator();
  dockMenu_->addAction(about);
  dockMenu_->addAction(tools);
  dockMenu_->addSeparator();
  dockMenu_->addAction(exit);

  // The main window carries the menu bar; its content comes with the other windows.
  window_ = new QMainWindow();
  window_->setWindowTitle(name);
  QMenu* appMenu = window_->menuBar()->addMenu(name);
  appMenu->addAction(about);
  appMenu->addAction(tools);
  appMenu->addSeparator();
  appMenu->addAction(exit);
  QMenu* calMenu = window_->menuBar()->addMenu(tr("Calibration"));
  calBarMenu_ = calMenu->addAction(tr("Calibrate(Normal)"));
  connect(calBarMenu_, &QAction::triggered, this, &AppController::calibrateQuick);
  calAdvBarMenu_ = calMenu->addAction(tr("Calibrate(Advanced)"));
  connect(calAdvBarMenu_, &QAction::triggered, this, &AppController::calibrateAdvanced);
  calMenu->addAction(calibrateDlgItem_);

  tray_ = new QSystemTrayIcon(this);
  tray_->setToolTip(name);
  tray_->setContextMenu(dockMenu_);
  // A plain click on the icon opens the same menu as the context click, as a dock icon's does.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why != QSystemTrayIcon::Trigger) return;
    const QRect icon = tray_->geometry();
    QScreen* screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen) {
      // A tray that tells nothing of its icon's place (some StatusNotifier hosts).
      dockMenu_->popup(QCursor::pos());
      return;
    }
    dockMenu_->popup(menuPlaceAtIcon(icon, dockMenu_->sizeHint(), screen->geometry()));
  });
}

// The second half: the main window's content, the calibration dialog, the about, exit and alert
// windows; then the icon goes up, in the tray or in the main window standing in for it.
void AppController::buildWindows() {
  auto* central = new QWidget();
  auto* rows = new QVBoxLayout(central);
  windowIcon_ = new QLabel();
  windowIcon_->setAlignment(Qt::AlignCenter);
  rows->addWidget(windowIcon_);
  auto* actions = new QPushButton(tr("Actions"));
  actions->setMenu(dockMenu_);
  rows->addWidget(actions);
  window_->setCentralWidget(central);
  window_->installEventFilter(new CloseAsksToExit(this, window_));

  calWindow_ = new QWidget(nullptr, Qt::Window);
  calWindow_->setWindowTitle(tr("Calibration"));
  auto* calRows = new QVBoxLayout(calWindow_);
  calText_ = new QLabel();
  calText_->setWordWrap(true);
  calRows->addWidget(calText_);
  auto* calButtons = new QHBoxLayout();
  auto* cancel = new QPushButton(tr("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &AppController::cancelCalibrate);
  auto* go = new QPushButton(tr("Calibrate"));
  go->setDefault(true);
  connect(go, &QPushButton::clicked, this, &AppController::goonCalibrate);
  calButtons->addStretch();
  calButtons->addWidget(cancel);
  calButtons->addWidget(go);
  calRows->addLayout(calButtons);
  calWindow_->resize(360, 140);

  aboutWindow_ = new QWidget(nullptr, Qt::Window);
  aboutWindow_->setWindowTitle(tr("About Penwise Driver"));
  auto* aboutRows = new QVBoxLayout(aboutWindow_);
  aboutRows->addWidget(new QLabel(
      tr("Penwise Driver %1\n\nMakes the Penwise pen tracking unit the pointer of this desktop.")
          .arg(QCoreApplication::applicationVersion())));
  auto* aboutOk = new QPushButton(QStringLiteral("OK"));
  connect(aboutOk, &QPushButton::clicked, this, &AppController::hideAboutWindow);
  aboutRows->addWidget(aboutOk, 0, Qt::AlignRight);
  aboutWindow_->resize(360, 140);

  // A sheet of the main window: modal for that window only.
  exitWindow_ = new QDialog(window_);
  exitWindow_->setWindowTitle(tr("Exit"));
  exitWindow_->setWindowModality(Qt::WindowModal);
  auto* exitRows = new QVBoxLayout(exitWindow_);
  exitRows->addWidget(
      new QLabel(tr("Quit Penwise Driver? The pen stops working until the driver is started "
                    "again.")));
  auto* exitButtons = new QHBoxLayout();
  auto* stay = new QPushButton(tr("Cancel"));
  connect(stay, &QPushButton::clicked, this, &AppController::hideExitWindow);
  auto* quit = new QPushButton(tr("Quit"));
  connect(quit, &QPushButton::clicked, this, &AppController::exitApplication);
  exitButtons->addStretch();
  exitButtons->addWidget(stay);
  exitButtons->addWidget(quit);
  exitRows->addLayout(exitButtons);
  // Closing the sheet is its Cancel.
  connect(exitWindow_, &QDialog::rejected, this, &AppController::hideExitWindow);

  alertWindow_ = new QWidget(nullptr, Qt::Window);
  alertWindow_->setWindowTitle(tr("Alert"));
  auto* alertRows = new QVBoxLayout(alertWindow_);
  alertRows->addWidget(new QLabel(tr("Penwise Driver")));
  auto* alertOk = new QPushButton(QStringLiteral("OK"));
  connect(alertOk, &QPushButton::clicked, this, &AppController::hideAlertWindow);
  alertRows->addWidget(alertOk, 0, Qt::AlignRight);

  setIcon(false);
  lookForTray();
}

void AppController::awakeFromNib() {
  waitWindow_ = std::make_unique<WaitWindow>(
      screenW_ / 2 - kWaitWidth / 2, screenH_ / 2 - kWaitHeight / 2, kWaitWidth, kWaitHeight);
  calBarMenu_->setEnabled(false);
  calAdvBarMenu_->setEnabled(false);
  calibrateDlgItem_->setEnabled(false);
  checkCalibrationItem_->setEnabled(false);
  dockMenu_->removeAction(calDockMenu_);
  dockMenu_->removeAction(calAdvDockMenu_);
  CalMenuIsValid = false;

  initCalRC();
  resetWaitWindowPosition();
  hidController->initHidControlData(calQuickR, calQuickC, _sideSpace);
  watcher_ = std::thread([this] { detectHIDDeviceThread(); });
}

void AppController::initCalRC() {
  CalibrationGrids g = loadCalibrationGrids();
  calQuickR = g.calQuickR;
  calQuickC = g.calQuickC;
  calAdvR = g.calAdvR;
  calAdvC = g.calAdvC;
  _sideSpace = g.sideSpace;
  // A grid is chosen before any calibration, so that a screen change or a dialog confirmed
  // before a menu choice never asks for a grid of no targets.
  calR = calQuickR;
  calC = calQuickC;
}

void AppController::resetWaitWindowPosition() {
  double x = screenW_ / 2 - kWaitWidth / 2;
  double y = screenH_ / 2 - kWaitHeight / 2 + 80;
  if (!waitWindow_)
    waitWindow_ = std::make_unique<WaitWindow>(x, y, kWaitWidth, kWaitHeight);
  else
    waitWindow_->moveOrigin(x, y);
}

void AppController::detectHIDDeviceThread() {
  detectSLHidDevice();
}

void AppController::applicationDidFinishLaunching() {
  if (!gPresence.hasHIDDevice) setAppIcns();
}

void AppController::applicationWillTerminate() {
  // The window-system event path stands for the older toolkit versions.
  if (macosx10_3) {
    if (!hidController->getUserState()) hidController->emptyMouseEvent();
    platform::sleepMs(100);
  }
  setIcon(true);
}

void AppController::screensMayHaveChanged() {
  // One monitor plugged in emits several signals: the screens settle for a second and are
  // looked at once. The monitor menu shows a monitor plugged in or out at once.
  if (monitorMenu_) monitorMenu_->rebuild();
  screenSettle_->start(std::chrono::ceil<std::chrono::milliseconds>(platform::scaled(1000)));
}

void AppController::startDeviceThreadsWhenIdle(double pauseMs) {
  const uint64_t generation = ++startGeneration_;
  QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(platform::scaled(pauseMs)), this,
                     [this, generation] { startIfStillWanted(generation); });
}

void AppController::startIfStillWanted(uint64_t generation) {
  // A later request, a removal, a user switch or the end of the driver makes this one void.
  if (generation != startGeneration_ || shuttingDown_ || !gPresence.hasHIDDevice ||
      hidController->getUserState())
    return;
  // The last connection's threads wind down on their own; the main thread only looks again.
  if (!hidController->deviceThreadsIdle()) {
    QTimer::singleShot(std::chrono::milliseconds(kIdlePollMs), this,
                       [this, generation] { startIfStillWanted(generation); });
    return;
  }
  hidController->startHIDDeviceThread();
}

void AppController::applicationDidChangeScreenParameters() {
  platform::diagLine("====== screen size is changed. ==========");
  float width = 0, height = 0;
  mainScreenSize(width, height);
  if ((width == screenW_ && height == screenH_ && !boardMoved()) || hidController->getUserState())
    return;
  screenW_ = width;
  screenH_ = height;
  takeBoardPlace();

  if (calibrationHasLauching) {
    calibrationHasLauching = false;
    hidController->stopCalibrate();
    calWindow_->hide();
  }
  restartDeviceThreads();
}

void AppController::takeBoardPlace() {
  QScreen* board = boardScreen();
  boardName_ = board ? board->name() : QString();
  platform::DesktopLayout place =
      gServices.mainScreen ? gServices.mainScreen->layout() : platform::DesktopLayout{};
  boardX_ = place.mainX;
  boardY_ = place.mainY;
}

bool AppController::boardMoved() const {
  // Another monitor of the same size, or the same one elsewhere on the desktop: the targets and
  // the pointer's place both change.
  QScreen* board = boardScreen();
  platform::DesktopLayout place =
      gServices.mainScreen ? gServices.mainScreen->layout() : platform::DesktopLayout{};
  return (board ? board->name() : QString()) != boardName_ || place.mainX != boardX_ ||
         place.mainY != boardY_;
}

void AppController::chooseBoardScreen(const QString& name) {
  platform::diag("board monitor chosen: %s\n", name.toUtf8().constData());
  if (!rememberBoardScreen(preferences_, name))
    platform::platformLog("The choice of monitor could not be kept in the preferences.");
  if (auto* qt = dynamic_cast<QtMainScreen*>(gServices.mainScreen))
    qt->choose(name);
  else
    setBoardScreenName(name);
  monitorMenu_->rebuild();
  screensMayHaveChanged();
}

void AppController::restartDeviceThreads() {
  // Also after a calibration has been stopped: the start-up must run again for the new screen,
  // and only its end takes the wait window down again.
  ++startGeneration_;
  hidController->requestStopHidDeviceThread();

  hidController->initHidControlData(calR, calC, _sideSpace);
  resetWaitWindowPosition();
  if (!gPresence.hasHIDDevice) return;
  if (!hidController->getUserState()) hidController->emptyMouseEvent();

  disableCalibrationEntries();
  setIcon(false);
  if (hidController->getUserState()) return;
  bringWaitWindowToFront();
  startDeviceThreadsWhenIdle(300);
}

void AppController::userWillSwitchOut() {
  hidController->setUserState(true);
}

void AppController::userWillBecomeActive() {
  hidController->setUserState(false);
  if (!gPresence.hasHIDDevice) return;
  if (waitWindow_->isVisible()) {
    // The start-up was cut short by the switch: run it again from the beginning.
    ++startGeneration_;
    hidController->requestStopHidDeviceThread();
    bringWaitWindowToFront();
    startDeviceThreadsWhenIdle(300);
  } else if (!hidController->isReportThreadLaunched()) {
    setAppIcns();
  }
}

void AppController::systemWillSleep() {
  SystemIsActive = false;
}

void AppController::systemDidWakeUp() {
  SystemIsActive = true;
  // A unit that reset itself during the sleep keeps its node but no longer streams, and no
  // removal tells of it: it is brought up again as for a new screen.
  if (!gPresence.hasHIDDevice || hidController->getUserState()) return;
  platform::diagLine("====== the system woke up. ==========");
  if (calibrationHasLauching) {
    calibrationHasLauching = false;
    hidController->stopCalibrate();
    calWindow_->hide();
  }
  restartDeviceThreads();
}

void AppController::followSession(SessionEvents& session) {
  connect(&session, &SessionEvents::userWillSwitchOut, this, &AppController::userWillSwitchOut);
  connect(&session, &SessionEvents::userWillBecomeActive, this,
          &AppController::userWillBecomeActive);
  connect(&session, &SessionEvents::systemWillSleep, this, &AppController::systemWillSleep);
  connect(&session, &SessionEvents::systemDidWakeUp, this, &AppController::systemDidWakeUp);
}

void AppController::setAppIcns() {
  if (!hidController->getUserState() && SystemIsActive) hidController->emptyMouseEvent();
  if (gPresence.hasHIDDevice) {
    disableCalibrationEntries();
    setIcon(false);
    if (hidController->getUserState()) return;
    bringWaitWindowToFront();
    // The unit is given a second after it arrives, as before its first command.
    startDeviceThreadsWhenIdle(1000);
  } else {
    ++startGeneration_;
    waitWindow_->hide();
    disableCalibrationEntries();
    setIcon(false);
    // The flag itself is cleared when the calibration reports its end.
    if (calibrationHasLauching) hidController->stopCalibrate();
  }
}

void AppController::beginOrEndStarting() {
  if (gPresence.hasHIDDevice) {
    if (!hidController->getUserState() && SystemIsActive) hidController->emptyMouseEvent();
    enableCalibrationEntries();
    setIcon(true);
  }
  waitWindow_->hide();
  if (CalMenuIsValid) setIcon(true);
}

void AppController::calibrateQuick() {
  calR = calQuickR;
  calC = calQuickC;
  gSettings.refNx = calC;
  gSettings.refNy = calR;
  platform::diag("calibrateQuick: %d,%d  %d,%d   ----------------  \n", calQuickR, calQuickC,
                 calAdvR, calAdvC);
  startCalibrateDlg();
}

void AppController::calibrateAdvanced() {
  calR = calAdvR;
  calC = calAdvC;
  gSettings.refNx = calC;
  gSettings.refNy = calR;
  platform::diag("Advanced: %d,%d  %d,%d   ----------------  \n", calQuickR, calQuickC, calAdvR,
                 calAdvC);
  startCalibrateDlg();
}

void AppController::goonCalibrate() {
  if (calibrationHasLauching) {
    calWindow_->hide();
    hooks_.alert(tr("Alert"), tr("Calibration is already in progress ..."));
    return;
  }
  // Without a unit, or while its start-up runs (the calibration entries are off then), there is
  // nothing to calibrate: a dialog left open from before is only closed.
  if (!gPresence.hasHIDDevice || !CalMenuIsValid) {
    calWindow_->hide();
    return;
  }
  calibrationHasLauching = true;
  // The sampler counts the targets by these: they must be the grid that is drawn, whichever way
  // the dialog was opened.
  gSettings.refNx = calC;
  gSettings.refNy = calR;
  hidController->initHidControlData(calR, calC, _sideSpace);
  calWindow_->hide();
  if (!hidController->startCalibrate()) {
    // The run before is still winding down: this one never started.
    calibrationHasLauching = false;
    hooks_.alert(tr("Alert"), tr("Calibration is already in progress ..."));
  }
}

void AppController::alertUser(const QString& message) {
  hooks_.alert(tr("Penwise Driver"), message);
}

void AppController::onMainThread(std::function<void()> work) {
  // Through the main-thread dispatcher when there is one: its queue hands the work over under a
  // lock the thread checker sees, where Qt's own queue uses locks it cannot see. Work for a
  // controller that has gone is dropped either way.
  QPointer<AppController> self(this);
  if (platform::MainThreadDispatcher* main = gServices.mainThread) {
    main->post([self, work = std::move(work)] {
      if (self) work();
    });
  } else {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  }
}

void AppController::showAccessProblems() {
  showsAccessProblems_ = true;
  platform::setAccessProblemHandler([this](const std::string& text) {
    onMainThread([this, message = QString::fromStdString(text)] { alertUser(message); });
  });
}

void AppController::showUnitProblems() {
  showsUnitProblems_ = true;
  gServices.tellUser = [this](const std::string& text) {
    onMainThread([this, message = QString::fromStdString(text)] { alertUser(message); });
  };
  gServices.endProgram = [this](const std::string& why, int status) {
    onMainThread([this, message = QString::fromStdString(why), status] {
      alertUser(message);
      hooks_.exit(status);
    });
  };
}

void AppController::cancelCalibrate() {
  calWindow_->hide();
}

void AppController::hidCalibrateSucceed() {
  calibrationHasLauching = false;
  if (shuttingDown_) return;  // a run stopped because the driver quits needs no message
  if (!hidController->calibrationSucceed()) {
    calWindow_->hide();
    hooks_.alert(tr("Alert"), tr("Canceling calibration."));
    return;
  }
  disableCalibrationEntries();
  setIcon(false);
  bringWaitWindowToFront();
  if (!hidController->calibrationStored())
    hooks_.alert(tr("Alert"),
                 tr("The unit did not store the new calibration. It is used until the unit is "
                    "unplugged; calibrate again to store it in the unit."));
  CalibrationCheckLauncher::of(*this).offer();
}

void AppController::startCalibrateDlg() {
  calText_->setText(tr("Calibrate with %1 x %2 targets? Touch the centre of each target with the "
                       "pen as it appears; Escape cancels.")
                        .arg(calR)
                        .arg(calC));
  calWindow_->adjustSize();
  placeWindow(calWindow_, (screenW_ - calWindow_->width()) / 2,
              (screenH_ - calWindow_->height()) / 2 + 80);
  calWindow_->show();
  calWindow_->raise();
  calWindow_->activateWindow();
}

void AppController::startAboutDlg() {
  aboutWindow_->show();
  aboutWindow_->raise();
}

void AppController::startStandardAboutPanel() {
  aboutWindow_->adjustSize();
  placeWindow(aboutWindow_, (screenW_ - aboutWindow_->width()) / 2,
              (screenH_ - aboutWindow_->height()) * 3 / 4);
  aboutWindow_->show();
  aboutWindow_->raise();
  aboutWindow_->activateWindow();
}

void AppController::hideAboutWindow() {
  aboutWindow_->hide();
}

void AppController::exitDlg() {
  exitWindow_->show();
  exitWindow_->raise();
  exitWindow_->activateWindow();
}

void AppController::exitApplication() {
  exitWindow_->hide();
  hooks_.quit();
}

void AppController::hideExitWindow() {
  exitWindow_->hide();
}

void AppController::hideAlertWindow() {
  alertWindow_->hide();
}

void AppController::checkCalibration() {
  CalibrationCheckLauncher::of(*this).start();
}

void AppController::startCameraView() {
  if (!cameraView_) cameraView_ = std::make_unique<CameraView>();
  cameraView_->show();
  cameraView_->raise();
  cameraView_->activateWindow();
}

void AppController::startWhiteboard() {
  hooks_.launchTools();
}

void AppController::disableCalibrationEntries() {
  if (!CalMenuIsValid) return;
  calBarMenu_->setEnabled(false);
  calAdvBarMenu_->setEnabled(false);
  calibrateDlgItem_->setEnabled(false);
  checkCalibrationItem_->setEnabled(false);
  QList<QAction*> items = dockMenu_->actions();
  if (items.size() > 1) dockMenu_->removeAction(items[1]);
  if (!items.isEmpty()) dockMenu_->removeAction(items[0]);
  CalMenuIsValid = false;
}

void AppController::enableCalibrationEntries() {
  if (CalMenuIsValid) return;
  calBarMenu_->setEnabled(true);
  calAdvBarMenu_->setEnabled(true);
  calibrateDlgItem_->setEnabled(true);
  checkCalibrationItem_->setEnabled(true);
  QList<QAction*> items = dockMenu_->actions();
  // Inserting before the first item puts the quick item at index 0, the advanced one after it.
  QAction* first = items.isEmpty() ? nullptr : items[0];
  dockMenu_->insertAction(first, calQuickMenuItem_);
  dockMenu_->insertAction(first, calAdvancedMenuItem_);
  CalMenuIsValid = true;
}

void AppController::setIcon(bool on) {
  iconOn_ = on;
  const QIcon& icon = on ? onImage : offImage;
  tray_->setIcon(icon);
  window_->setWindowIcon(icon);
  windowIcon_->setPixmap(icon.pixmap(48, 48));
  windowIcon_->setToolTip(on ? tr("The pen is working.") : tr("The pen is not working."));
}

void AppController::bringWaitWindowToFront() {
  waitWindow_->makeKeyAndOrderFront();
}

void AppController::mainScreenSize(float& width, float& height) const {
  platform::ScreenSize size;
  if (gServices.mainScreen) {
    size = gServices.mainScreen->size();
  } else if (QScreen* screen = boardScreen()) {
    size = {static_cast<double>(screen->geometry().width()),
            static_cast<double>(screen->geometry().height())};
  }
  width = static_cast<float>(size.width);
  height = static_cast<float>(size.height);
}

void AppController::placeWindow(QWidget* window, double x, double y) {
  // The content is placed, as the coordinates are meant; move() would place the frame.
  window->setGeometry(QRect(desktopTopLeft(x, y, window->height()), window->size()));
}

QPoint menuPlaceAtIcon(const QRect& icon, const QSize& menu, const QRect& screen) {
  const bool iconInUpperHalf = icon.center().y() < screen.center().y();
  int y = iconInUpperHalf ? icon.bottom() + 1 : icon.top() - menu.height();
  int x = icon.left();
  x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - menu.width()));
  y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - menu.height()));
  return {x, y};
}

void AppController::lookForTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_->show();
    trayShown_ = true;
    return;
  }
  if (platformHasNoTray() || hooks_.trayWaitMs <= 0) {
    useWindowForTray();
    return;
  }
  // At login the tray may come up after the driver.
  trayWaitLeftMs_ = hooks_.trayWaitMs;
  trayWait_ = new QTimer(this);
  connect(trayWait_, &QTimer::timeout, this, [this] {
    trayWaitLeftMs_ -= kTrayPollMs;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      trayWait_->stop();
      tray_->show();
      trayShown_ = true;
    } else if (trayWaitLeftMs_ <= 0) {
      trayWait_->stop();
      useWindowForTray();
    }
  });
  trayWait_->start(kTrayPollMs);
}

void AppController::useWindowForTray() {
  platform::platformLog("No system tray: the driver's menu is in its window.");
  window_->show();
}

void AppController::shutDown() {
  shuttingDown_ = true;
  screenSettle_->stop();
  // Nothing of a calibration run, nor of the device threads, may outlive the controller.
  hidController->endCalibrationThread();
  hidController->stopHidDeviceThread();
  if (watcher_.joinable()) {
    stopPresenceWatcher();
    watcher_.join();
  }
  hidController->setCalibrationDisplay(nullptr);
  hidController->unregisterCalibrationObservers();
}

}  // namespace penwise
