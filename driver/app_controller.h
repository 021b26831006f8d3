// The driver's application controller: tray icon and menus, windows, and the unit's states.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/notification_center.h"
#include "platform/preferences.h"

class QAction;
class QDialog;
class QLabel;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace penwise {

class CalibrationDisplay;
class CameraView;
class MonitorMenu;
class QtCalibrationDisplay;
class SessionEvents;
class SlateHIDController;
class WaitWindow;

// The calibration grids of refN.txt.
struct CalibrationGrids {
  int32_t calQuickR = 5;
  int32_t calQuickC = 5;
  int32_t calAdvR = 7;
  int32_t calAdvC = 7;
  int32_t sideSpace = 5;
  friend bool operator==(const CalibrationGrids&, const CalibrationGrids&) = default;
};

// Five label/value pairs; a value that is missing or no number counts as 0, and the values are
// then held to the grids and side space the calibration can use.
CalibrationGrids readRefN(std::FILE* file);
// refN.txt next to the application folder, or the built-in grids (with a log line) without it.
CalibrationGrids loadCalibrationGrids();

// Where a menu opened from the tray icon goes: beside the icon, towards the middle of its screen
// (below a top panel, above a bottom one, inside the screen's edges). The pointer's position is
// no answer: Wayland does not give it, and a keyboard or touch may have opened the menu.
QPoint menuPlaceAtIcon(const QRect& icon, const QSize& menu, const QRect& screen);

// What tests and the virtual-unit mode replace.
struct AppControllerHooks {
  // Shows a modal alert with the single button "OK"; by default a message box, waited for.
  std::function<void(const QString& title, const QString& message)> alert;
  // Starts the drawing tool, detached; failures are ignored. By default `penwise-tools` from
  // PATH.
  std::function<void()> launchTools;
  // Ends the application; by default QCoreApplication::quit.
  std::function<void()> quit;
  // Ends the application with a status; by default QCoreApplication::exit.
  std::function<void(int status)> exit;
  // The display the device controller draws the calibration on, given the one that shows it:
  // the virtual pen watches the targets this way. By default the shown one.
  std::function<CalibrationDisplay*(CalibrationDisplay& shown)> calibrationDisplay;
  // Real milliseconds to wait at start for a system tray before the window stands in for it.
  int trayWaitMs = 5000;
};

class AppController : public QObject {
  Q_OBJECT

 public:
  using Hooks = AppControllerHooks;

  // init and the interface: the device controller, the images, the menus and windows; then
  // awakeFromNib, which starts the presence watcher. The platform services must be in place.
  explicit AppController(Hooks hooks = {}, QObject* parent = nullptr);
  // Stops a running calibration, the device threads and the presence watcher.
  ~AppController() override;

  // Platform notices.
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  // Each of Qt's screen signals: the screens are looked at once they have settled.
  void screensMayHaveChanged();
  void applicationDidChangeScreenParameters();
  // The user's choice of the board's monitor by its screen name: kept in the preferences, put
  // in force, and the unit started again for it as for a changed screen.
  void chooseBoardScreen(const QString& name);
  void userWillSwitchOut();
  void userWillBecomeActive();
  void systemWillSleep();
  void systemDidWakeUp();
  // The four user-switch and sleep notices come from here from now on.
  void followSession(SessionEvents& session);

  // The driver's notifications.
  void setAppIcns();
  void beginOrEndStarting();
  void hidCalibrateSucceed();

  // Menus and buttons.
  void calibrateQuick();
  void calibrateAdvanced();
  void goonCalibrate();
  void cancelCalibrate();
  void startCalibrateDlg();
  void startAboutDlg();
  void startStandardAboutPanel();
  void hideAboutWindow();
  void exitDlg();
  void exitApplication();
  void hideExitWindow();
  void hideAlertWindow();
  // The calibration check, full screen on the board's monitor.
  void checkCalibration();
  void startWhiteboard();
  void startCameraView();
  // The Camera View once it has been opened; null before.
  CameraView* cameraView() const { return cameraView_.get(); }
  // An alert about something the user must put right outside the driver (device access).
  void alertUser(const QString& message);
  // From now on until the controller goes, a device the user may not open (reported on any
  // thread) is shown in an alert on the main thread, besides its line on standard error.
  void showAccessProblems();
  // From now on until the controller goes, the engine's word on a unit that keeps the pen from
  // pointing (no usable calibration, a settings file not used) is shown in an alert, and a unit
  // that cannot be brought up ends the program with its status after an alert that says why.
  void showUnitProblems();

  // What the user sees, for tests and the window that stands in for the tray.
  bool iconIsOn() const { return iconOn_; }
  bool calMenuIsValid() const { return CalMenuIsValid; }
  bool calibrationIsLaunched() const { return calibrationHasLauching; }
  bool systemIsActive() const { return SystemIsActive; }
  QMenu* dockMenu() const { return dockMenu_; }
  QMenu* toolsMenu() const { return toolsMenu_; }
  // The submenu of the dock menu that lists the monitors.
  MonitorMenu* monitorMenu() const { return monitorMenu_; }
  QAction* calQuickMenuItem() const { return calQuickMenuItem_; }
  QAction* calAdvancedMenuItem() const { return calAdvancedMenuItem_; }
  QAction* calBarMenu() const { return calBarMenu_; }
  QAction* calAdvBarMenu() const { return calAdvBarMenu_; }
  QAction* checkCalibrationItem() const { return checkCalibrationItem_; }
  WaitWindow* waitWindow() const { return waitWindow_.get(); }
  QWidget* calWindow() const { return calWindow_; }
  QWidget* aboutWindow() const { return aboutWindow_; }
  QDialog* exitWindow() const { return exitWindow_; }
  QMainWindow* mainWindow() const { return window_; }
  // The tray icon, or null while there is none (the main window then stands in for it).
  QSystemTrayIcon* trayIcon() const { return trayShown_ ? tray_ : nullptr; }
  CalibrationGrids grids() const;
  int32_t chosenRows() const { return calR; }
  int32_t chosenColumns() const { return calC; }
  float screenWidth() const { return screenW_; }
  float screenHeight() const { return screenH_; }

 private:
  void init();
  // What an interface file would hold, the menus before the windows that show them.
  // From any thread: `work` runs on the main thread, unless the controller has gone by then.
  void onMainThread(std::function<void()> work);
  void buildMenus();
  void buildWindows();
  void awakeFromNib();
  void initCalRC();
  void resetWaitWindowPosition();
  void detectHIDDeviceThread();
  void shutDown();

  void disableCalibrationEntries();
  void enableCalibrationEntries();
  void setIcon(bool on);
  void bringWaitWindowToFront();
  void mainScreenSize(float& width, float& height) const;
  // Places a window by its bottom-left corner in the main screen's coordinates (y upward).
  void placeWindow(QWidget* window, double x, double y);
  void lookForTray();
  void useWindowForTray();

  Hooks hooks_;

  SlateHIDController* hidController = nullptr;
  QMainWindow* window_ = nullptr;
  QWidget* calWindow_ = nullptr;
  QLabel* calText_ = nullptr;
  QWidget* aboutWindow_ = nullptr;
  QDialog* exitWindow_ = nullptr;
  QWidget* alertWindow_ = nullptr;
  QAction* calDockMenu_ = nullptr;
  QAction* calAdvDockMenu_ = nullptr;
  QAction* calBarMenu_ = nullptr;
  QAction* calAdvBarMenu_ = nullptr;
  QAction* calibrateDlgItem_ = nullptr;
  QAction* checkCalibrationItem_ = nullptr;  // "Check Calibration…" among the tools
  QMenu* dockMenu_ = nullptr;
  QMenu* toolsMenu_ = nullptr;  // "Penwise Tools"
  QAction* calQuickMenuItem_ = nullptr;
  QAction* calAdvancedMenuItem_ = nullptr;
  bool CalMenuIsValid = false;
  int32_t calQuickR = 0, calQuickC = 0;
  int32_t calAdvR = 0, calAdvC = 0;
  int32_t _sideSpace = 0;
  int32_t calR = 0, calC = 0;
  std::unique_ptr<WaitWindow> waitWindow_;
  std::unique_ptr<CameraView> cameraView_;
  bool calibrationHasLauching = false;
  bool SystemIsActive = true;
  QIcon onImage, offImage;
  float screenW_ = 0, screenH_ = 0;
  // The board's monitor the unit was last started for, besides its size.
  QString boardName_;
  double boardX_ = 0, boardY_ = 0;
  void takeBoardPlace();
  bool boardMoved() const;
  MonitorMenu* monitorMenu_ = nullptr;
  platform::PreferenceStore preferences_;

  bool iconOn_ = false;
  QLabel* windowIcon_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  bool trayShown_ = false;
  bool shuttingDown_ = false;
  // Stops the connection and starts it again once its threads have ended, for a new screen or
  // a wake: the main thread never waits for them.
  void restartDeviceThreads();
  // Starts the device threads after `pauseMs` of product time, once no thread of the last
  // connection runs, unless a later request, a removal or a user switch came meanwhile.
  void startDeviceThreadsWhenIdle(double pauseMs);
  void startIfStillWanted(uint64_t generation);
  static constexpr int kIdlePollMs = 20;
  QTimer* screenSettle_ = nullptr;
  uint64_t startGeneration_ = 0;
  bool showsAccessProblems_ = false;
  bool showsUnitProblems_ = false;
  QTimer* trayWait_ = nullptr;
  int trayWaitLeftMs_ = 0;
  std::unique_ptr<QtCalibrationDisplay> calibrationDisplay_;
  std::thread watcher_;
  platform::NotificationCenter* center_ = nullptr;
  std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace penwise
