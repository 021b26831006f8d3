// The application flow of the uninstaller and its windows.
#include "uninstaller/app_controller.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/log.h"
#include "uninstaller/add_to_dock.h"
#include "uninstaller/localized_text.h"
#include "uninstaller/running_applications.h"

namespace penwise::uninstaller {

// Takes an uninstall run from launch to exit status, with windows or, in quiet mode, with lines of
// text. Launching reads the script's AppInfo section, stops if the named application is running,
// and then asks for confirmation or, in quiet mode, goes straight on. Confirming creates the
// remover, whose reports set the exit status. While `_uninstalling` is set a request to quit is
// only remembered, and uninstalDone carries it out. Ending sets `ending_` first, so that windows
// may then really close.
bool bQuietMode = false;

namespace {

constexpr int kConfirmWidth = 500;
constexpr int kIconSize = 64;

// Closing a window by its frame asks the application to end, through the same request as the
// menu's Quit: on this desktop nothing of the application stays on screen once its windows
// are gone, so a process left without windows could not be ended by the user.
class CloseAsTerminate : public QObject {
 public:
  // `ending` points at the controller's own flag, so the filter sees it change later. The
  // controller is the filter's parent and deletes it.
  CloseAsTerminate(AppController* controller, const bool* ending)
      : QObject(controller), controller_(controller), ending_(ending) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && !*ending_) {
      // Ignoring the event keeps the window open, which matters during a removal: terminate() then
      // only notes the request, and the progress stays in view.
      event->ignore();
      controller_->terminate();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  AppController* controller_;
  const bool* ending_;
};

void defaultAlert(const QString& message) {
  // Also on standard error, for a quiet run that nobody watches.
  platform::platformLog("%s", qPrintable(message));
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace

// Fills each empty hook separately, so a test can replace one and keep the other defaults.
AppController::AppController(Hooks hooks) : hooks_(std::move(hooks)) {
  if (!hooks_.alert) hooks_.alert = defaultAlert;
  if (!hooks_.quit) hooks_.quit = [](int status) { QCoreApplication::exit(status); };
  if (!hooks_.authorization) hooks_.authorization = Authorization::forCurrentUser;
  buildWindows();
}

AppController::~AppController() {
  // The windows have no parent to delete them, and the shared menu belongs to neither menu bar,
  // because QMenuBar::addMenu does not take ownership.
  delete _uninstall_dlg;
  delete _confirm_wnd;
  delete appMenu_;
}

// The menu must exist before the windows, since both put it in their menu bars. The actions get no
// text here; localizeMenuItems supplies it at launch.
void AppController::buildWindows() {
  appMenu_ = new QMenu(QGuiApplication::applicationDisplayName());
  _menu_about = appMenu_->addAction(QString());
  appMenu_->addSeparator();
  _menu_hideself = appMenu_->addAction(QString());
  _menu_hideothers = appMenu_->addAction(QString());
  _menu_showall = appMenu_->addAction(QString());
  appMenu_->addSeparator();
  _menu_quit = appMenu_->addAction(QString());
  _menu_quit->setShortcut(QKeySequence::Quit);
  // Other applications' windows are theirs to hide on this desktop.
  _menu_hideothers->setEnabled(false);

  connect(_menu_about, &QAction::triggered, this, [this] {
    QMessageBox::about(_confirm_wnd->isVisible() ? _confirm_wnd : _uninstall_dlg,
                       QGuiApplication::applicationDisplayName(),
                       QGuiApplication::applicationDisplayName() + QLatin1Char(' ') +
                           QCoreApplication::applicationVersion());
  });
  // Reads the window pointers when an action is triggered, not now, while they are still null.
  auto ownWindows = [this] { return QList<QWidget*>{_confirm_wnd, _uninstall_dlg}; };
  connect(_menu_hideself, &QAction::triggered, this, [ownWindows] {
    for (QWidget* window : ownWindows())
      if (window->isVisible()) window->showMinimized();
  });
  // Restores minimized windows only. A window that is merely hidden, such as the confirmation
  // after "yes", must not come back.
  connect(_menu_showall, &QAction::triggered, this, [ownWindows] {
    for (QWidget* window : ownWindows())
      if (window->isMinimized()) window->showNormal();
  });
  connect(_menu_quit, &QAction::triggered, this, &AppController::terminate);

  _confirm_wnd = buildConfirmWindow();
  _uninstall_dlg = new UninstallPanel;
  auto* panelMenuBar = new QMenuBar(_uninstall_dlg);
  panelMenuBar->addMenu(appMenu_);
  _uninstall_dlg->contentLayout()->setMenuBar(panelMenuBar);
  connect(_uninstall_dlg->okButton(), &QPushButton::clicked, this,
          &AppController::confirmUninstall);

  auto* closeFilter = new CloseAsTerminate(this, &ending_);
  _confirm_wnd->installEventFilter(closeFilter);
  _uninstall_dlg->installEventFilter(closeFilter);
}

// Lays out the question with empty texts; applicationDidFinishLaunching fills them in, and only
// when the question is really shown.
QWidget* AppController::buildConfirmWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  _confirm_icon = new QLabel(window);
  _confirm_icon->setFixedSize(kIconSize, kIconSize);
  _confirm_label = new QLabel(window);
  QFont captionFont = _confirm_label->font();
  captionFont.setBold(true);
  // Scales the desktop's own size instead of fixing one: a 10 point font gives an 11.5 point
  // caption.
  captionFont.setPointSizeF(captionFont.pointSizeF() * 1.15);
  _confirm_label->setFont(captionFont);
  _confirm_label->setWordWrap(true);
  _confirm_mlabel = new QLabel(window);
  _confirm_mlabel->setWordWrap(true);
  _confirm_next = new QPushButton(window);
  _confirm_next->setDefault(true);
  _confirm_no = new QPushButton(window);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->addWidget(_confirm_label);
  texts->addWidget(_confirm_mlabel);
  texts->addStretch(1);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(_confirm_icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(_confirm_no);
  buttons->addWidget(_confirm_next);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(20, 18, 20, 14);
  layout->setSpacing(16);
  auto* menuBar = new QMenuBar(window);
  menuBar->addMenu(appMenu_);
  layout->setMenuBar(menuBar);
  layout->addLayout(top);
  layout->addLayout(buttons);
  // Only the width is fixed. The wrapped labels decide the height, which showCentered settles once
  // the translated texts are in place.
  window->setFixedWidth(kConfirmWidth);

  connect(_confirm_next, &QPushButton::clicked, this, &AppController::confirmYesContinue);
  connect(_confirm_no, &QPushButton::clicked, this, &AppController::confirmNoQuit);
  return window;
}

QList<QAction*> AppController::menuItems() const {
  return {_menu_about, _menu_hideself, _menu_hideothers, _menu_showall, _menu_quit};
}

void AppController::localizeMenuItems() {
  _menu_about->setText(localizedText("LZD_MENUITEM_ABOUT_UNINSTALLER"));
  _menu_hideself->setText(localizedText("LZD_MENUITEM_HIDE_UNINSTALLER"));
  _menu_hideothers->setText(localizedText("LZD_MENUITEM_HIDEOTHERS"));
  _menu_showall->setText(localizedText("LZD_MENUITEM_SHOWALL"));
  _menu_quit->setText(localizedText("LZD_MENUITEM_QUIT_UNINSTALLER"));
}

void AppController::applicationDidFinishLaunching(const QStringList& arguments) {
  // Only the first argument after the program path counts, in any letter case: "-QUIET" works, but
  // "-quiet" in second place is ignored.
  bQuietMode = arguments.size() >= 2 &&
               arguments[1].compare(QLatin1String("-quiet"), Qt::CaseInsensitive) == 0;
  ScriptProblem problem = readScriptSection("AppInfo", &_appInfo);
  // Comes before the problem check because the failure panel carries this menu too.
  localizeMenuItems();
  if (problem != ScriptProblem::kNone) {
    failWithoutRemoval(localizedText("LZD_ERR_STR_SCRIPT_UNREADABLE"),
                       resourceFolder() + "/" + std::string(kUninstallInfoFileName) + ": " +
                           describeScriptProblem(problem));
    return;
  }

  // Without a STOP= entry there is nothing to check and the run goes on.
  std::optional<std::string> stop = getValueForKey("STOP=", _appInfo);
  if (stop && isExecuted(*stop)) {
    failAtStart(localizedText("LZD_ERR_STR_UNINSTALLAPP_RUNNING"));
    return;
  }
  if (bQuietMode) {
    confirmYesContinue();
    return;
  }

  QIcon icon = QApplication::windowIcon();
  if (icon.isNull()) icon = _confirm_wnd->style()->standardIcon(QStyle::SP_TrashIcon);
  _confirm_icon->setPixmap(icon.pixmap(kIconSize, kIconSize));
  _confirm_label->setText(localizedText("LZD_CONFIRM_UNINSTALLATION"));
  _confirm_mlabel->setText(localizedText("LZD_CONFIRM_UNINSTALLATION_INFO"));
  _confirm_next->setText(localizedText("LZD_YESNEXT"));
  _confirm_no->setText(localizedText("LZD_NOQUIT"));
  if (textRunsRightToLeft()) {
    _confirm_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _confirm_mlabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  showCentered(_confirm_wnd);
  // Says on standard error that the run waits for a person, for whoever meant it unattended.
  platform::platformLog("Waiting for the user's confirmation");
}

void AppController::failAtStart(const QString& message) {
  // Set before endApplication, which hands this value to the quit hook.
  exitStatus_ = 1;
  if (bQuietMode) {
    platform::platformLog("%s", qPrintable(message));
    platform::diagLine(":uninstall_failure");
    platform::diagLine(":uninstall_done");
  } else {
    hooks_.alert(message);
  }
  endApplication();
}

void AppController::failWithoutRemoval(const QString& message, const std::string& detail) {
  exitStatus_ = 1;
  platform::platformLog("%s (%s)", qPrintable(message), detail.c_str());
  if (bQuietMode) {
    platform::diagLine(":uninstall_failure");
    platform::diagLine(":uninstall_done");
    endApplication();
    return;
  }
  // A windowed run does not end here. The panel's OK button leads through confirmUninstall to
  // terminate(), and the status of 1 set above is what the process then returns.
  _uninstall_dlg->setUninstallDoneListener(this);
  _uninstall_dlg->uninstalDidNotStart(message);
  showCentered(_uninstall_dlg);
}

void AppController::showCentered(QWidget* window) {
  // Sized first, because the centring below works from the window's frame.
  window->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
  window->show();
  window->raise();
  window->activateWindow();
}

// Reached from the confirmation button and directly from a quiet launch, when the window was never
// shown. `_uninstalling` is set before the remover exists, so a quit request from here on waits
// for the outcome.
void AppController::confirmYesContinue() {
  if (_confirm_wnd->isVisible()) _confirm_wnd->hide();
  _uninstalling = true;
  // The question is asked once, when the helper starts; the steps that need no rights wait for
  // its answer, so that a refusal leaves everything as it was. The login item (GLOG=) needs
  // rights and is the helper's first step.
  std::shared_ptr<DeleteFiles> remover = DeleteFiles::initWithAuth(hooks_.authorization());
  remover->setPreparation([this] {
    if (std::optional<std::string> quit = getValueForKey("QUIT=", _appInfo)) quiteApp(*quit);
    if (std::optional<std::string> dock = getValueForKey("DOCK=", _appInfo)) removeFromDock(*dock);
  });
  if (bQuietMode) {
    remover->setDelegate(this);
    // Blocks until the removal is over; by then the delegate calls have set the exit status. The
    // panel has no listener in this branch, so uninstalDone is not what clears `_uninstalling`,
    // and it is cleared by hand below.
    remover->UninstallWaitUntilDone(true);
    remover.reset();
    _uninstalling = false;
    endApplication();
    return;
  }
  // The listener and the remover are handed to the panel before the start, so that even an
  // immediate refusal has somewhere to go.
  _uninstall_dlg->setUninstallDoneListener(this);
  _uninstall_dlg->setUninstaller(remover);
  showCentered(_uninstall_dlg);
  remover->UninstallWaitUntilDone(false);
}

bool AppController::isExecuted(const std::string& path) const {
  // The namespace must be spelled out: a bare isExecuted would find this member and call itself
  // without end. The same holds for quiteApp below.
  return uninstaller::isExecuted(path);
}

void AppController::quiteApp(const std::string& path) {
  uninstaller::quiteApp(path);
}

void AppController::removeFromDock(const std::string& label) {
  if (ContainsItemInDock(label)) RemoveItemFromDock(label);
}

// A quit during a removal gets false and sets `_quitRequest`; when uninstalDone arrives it clears
// `_uninstalling` and schedules endApplication. At other times the answer is true and terminate()
// ends the run at once.
bool AppController::applicationShouldTerminate() {
  if (_uninstalling) {
    _quitRequest = true;
    return false;
  }
  return true;
}

void AppController::terminate() {
  if (applicationShouldTerminate()) endApplication();
}

void AppController::endApplication() {
  // The remover's thread ends just after its last report; the application waits for it.
  if (!_uninstalling && _uninstall_dlg) _uninstall_dlg->waitForUninstaller();
  // Set before the quit hook, so that close events during shutdown pass the filter instead of
  // becoming new requests.
  ending_ = true;
  applicationWillTerminate();
  hooks_.quit(exitStatus_);
}

// Without an earlier quit request the application keeps running, so the user can read the result
// in the panel and press OK.
void AppController::uninstalDone(bool success) {
  exitStatus_ = success ? 0 : 1;
  _uninstalling = false;
  // Not from inside the report: the remover's thread waits for it to return.
  if (_quitRequest) QTimer::singleShot(0, this, [this] { endApplication(); });
}

void AppController::uninstalWillStart(std::uint32_t /*count*/) {
  platform::diagLine(":uninstall_start");
}

void AppController::uninstalWillDeleteItem(std::uint32_t /*index*/) {}

void AppController::uninstalWillDeleteFile(const std::string& path) {
  platform::diagLine(path);
}

// A refusal writes the same two closing lines as a failed removal, so a reader of the output can
// wait for ":uninstall_done" in either case.
void AppController::uninstalWasRefused(AuthorizationStatus status) {
  exitStatus_ = 1;
  platform::platformLog("%s", qPrintable(refusalText(status)));
  platform::diagLine(":uninstall_failure");
  platform::diagLine(":uninstall_done");
}

void AppController::uninstalDidStop(bool success) {
  exitStatus_ = success ? 0 : 1;
  platform::diagLine(success ? ":uninstall_success" : ":uninstall_failure");
  platform::diagLine(":uninstall_done");
}

}  // namespace penwise::uninstaller
