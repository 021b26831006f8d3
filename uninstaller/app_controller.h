// The uninstaller's application flow: start, confirmation, preparatory steps, removal, ending.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "uninstaller/authorization.h"
#include "uninstaller/delete_files.h"
#include "uninstaller/uninstall_info.h"
#include "uninstaller/uninstall_panel.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

namespace penwise::uninstaller {

// Set from the command line at start: no windows, lines on standard output instead.
extern bool bQuietMode;

class AppController : public QObject, public UninstallDelegate, public UninstallDoneListener {
  Q_OBJECT

 public:
  // What the controller asks of the world; the defaults are the real ones, tests replace them.
  struct Hooks {
    // A modal alert in the critical style; returns when it has been dismissed.
    std::function<void(const QString& message)> alert;
    // Ends the application (after the terminate request was answered with "now") with the
    // exit status given.
    std::function<void(int status)> quit;
    // How the privileged helper is started: directly by root, through pkexec otherwise.
    std::function<std::shared_ptr<Authorization>()> authorization;
  };

  explicit AppController(Hooks hooks = {});
  ~AppController() override;

  // `arguments` as QCoreApplication::arguments() gives them, the program path first.
  void applicationDidFinishLaunching(const QStringList& arguments);
  // True: terminate now; false: later, once the running removal has ended.
  bool applicationShouldTerminate();
  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  void applicationWillTerminate() { _appInfo.clear(); }
  // The application's terminate request: every way of ending goes through here.
  void terminate();

  void confirmYesContinue();
  void confirmNoQuit() { terminate(); }
  void confirmUninstall() { terminate(); }

  bool isExecuted(const std::string& path) const;
  void quiteApp(const std::string& path);
  void removeFromDock(const std::string& label);
  void localizeMenuItems();
  std::optional<std::string> getValueForKey(std::string_view key, const ScriptLines& lines) const {
    return uninstaller::getValueForKey(key, lines);
  }

  void uninstalDone(bool success) override;

  // Quiet mode's lines on standard output.
  void uninstalWillStart(std::uint32_t count) override;
  void uninstalWillDeleteItem(std::uint32_t index) override;
  void uninstalWillDeleteFile(const std::string& path) override;
  void uninstalDidStop(bool success) override;
  void uninstalWasRefused(AuthorizationStatus status) override;

  QWidget* confirmWindow() const { return _confirm_wnd; }
  UninstallPanel* panel() const { return _uninstall_dlg; }
  QLabel* confirmLabel() const { return _confirm_label; }
  QLabel* confirmMessage() const { return _confirm_mlabel; }
  QPushButton* confirmNext() const { return _confirm_next; }
  QPushButton* confirmNo() const { return _confirm_no; }
  QList<QAction*> menuItems() const;
  bool isUninstalling() const { return _uninstalling; }
  // 0 once a removal has succeeded; not 0 after a refusal, an alert or a failed removal.
  int exitStatus() const { return exitStatus_; }
  bool quitRequested() const { return _quitRequest; }

 private:
  void buildWindows();
  QWidget* buildConfirmWindow();
  void showCentered(QWidget* window);
  void endApplication();
  // Nothing can be done: an alert in a windowed run; in quiet mode, which has nobody to dismiss
  // a window, the text on standard error and the failure lines. Either way the run ends.
  void failAtStart(const QString& message);
  // Nothing was removed: in a windowed run the panel says why and stays until OK; in quiet
  // mode the text goes to standard error, the failure lines follow and the run ends.
  void failWithoutRemoval(const QString& message, const std::string& detail);

  Hooks hooks_;
  UninstallPanel* _uninstall_dlg = nullptr;
  QWidget* _confirm_wnd = nullptr;
  QLabel* _confirm_icon = nullptr;
  QLabel* _confirm_label = nullptr;
  QLabel* _confirm_mlabel = nullptr;
  QPushButton* _confirm_next = nullptr;
  QPushButton* _confirm_no = nullptr;
  QMenu* appMenu_ = nullptr;
  QAction* _menu_about = nullptr;
  QAction* _menu_hideself = nullptr;
  QAction* _menu_hideothers = nullptr;
  QAction* _menu_showall = nullptr;
  QAction* _menu_quit = nullptr;
  bool _uninstalling = false;
  bool _quitRequest = false;
  // Set once the application ends, so that closing its windows then is not a new request.
  bool ending_ = false;
  int exitStatus_ = 0;
  ScriptLines _appInfo;
};

}  // namespace penwise::uninstaller
