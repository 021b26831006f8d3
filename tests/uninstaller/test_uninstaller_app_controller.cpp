// The application flow in-process: the quiet switch, the confirmation window, the "STOP="
// refusal, a refused authorization, the preparatory steps in their order, and the quit that is
// held back while a removal runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/app_controller.h"

// POSIX leaves the declaration of environ to the program. It is passed to posix_spawn so that the
// child inherits this process's environment.
extern char** environ;

namespace penwise::uninstaller {
namespace {

namespace fs = std::filesystem;
using testing::TableTranslator;
using testing::TempBundle;

// A child process with an executable path of its own, standing for a running application.
class RunningApplication {
 public:
  // The program is a copy of sleep under a path of the test's choosing, so a STOP= or QUIT= entry
  // with that path means this child and not some other sleep. Its 600 seconds far exceed the
  // 30-second waits used below, so it does not end by itself in the middle of a test.
  explicit RunningApplication(const fs::path& program) : program_(program) {
    fs::copy_file("/bin/sleep", program_);
    // posix_spawn takes pointers to writable characters, hence a named string and an array instead
    // of literals or a temporary.
    std::string text = program_.string();
    char seconds[] = "600";
    char* argv[] = {text.data(), seconds, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~RunningApplication() {
    // Never kill(-1, ...): that signals every process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string path() const { return program_.string(); }
  // The signal that ended it; 0 while it still runs.
  int endedBy(bool wait) {
    // Gives -1 when the child has already been collected or has exited without a signal, 0 while
    // it runs, and otherwise the signal number. With wait set the call blocks until the child
    // ends; without it WNOHANG makes waitpid return 0 for a running child, which differs from pid_
    // and so yields 0.
    if (pid_ <= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) return 0;
    // The child has been collected, so its number may be given to another process. Forgetting it
    // keeps the destructor from signalling that process.
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  fs::path program_;
  pid_t pid_ = -1;
};

// A file that cannot be opened gives an empty string. The test without a porter relies on this,
// since its log is never written.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setTimeScale(0.001);
    ::setenv("PENWISE_PREFERENCES_ROOT", (bundle_.root() / "preferences").c_str(), 1);
    // A script with nothing to do; a run without a script is a failure of its own.
    bundle_.writeScript("[AppInfo]\n[DeleteFiles]\n");
    // The helper is installed for each test, because the controller starts it once the
    // authorization is granted.
    bundle_.installHelper();
  }
  void TearDown() override {
    ::unsetenv("PENWISE_PREFERENCES_ROOT");
    // The quiet flag is a global that a "-quiet" launch sets, so it is put back here to keep one
    // test from changing the next.
    bQuietMode = false;
  }

  // Builds the callbacks through which the controller reaches the outside world, each recording
  // its call in the fixture. They capture this, and the fixture outlives the controllers created
  // in the test bodies.
  AppController::Hooks hooks(AuthorizationStatus answer) {
    AppController::Hooks h;
    h.alert = [this](const QString& text) { alerts.push_back(text); };
    h.quit = [this](int status) {
      ++quits;
      exitStatus = status;
      // Called last, so a test's own callback already sees the new count and exit status.
      if (onQuit) onQuit();
    };
    // A grant is a run as root; a refusal is a stand-in pkexec that ends as pkexec does.
    h.authorization = [this, answer] {
      // Counted before the answer is chosen, so refused questions count too. A dismissed question
      // is played by exit code 126, a denied one by 127, and a general failure by 1.
      ++authorizations;
      // The fixture's own object is handed out, so a test can ask it afterwards how many helpers
      // were started.
      if (answer == AuthorizationStatus::kGranted) return authorization;
      int exit = answer == AuthorizationStatus::kDismissed       ? 126
                 : answer == AuthorizationStatus::kNotAuthorized ? 127
                                                                 : 1;
      pkexec.reset();
      pkexec = std::make_unique<testing::StandInPkexec>(bundle_.root() / "pkexec", exit);
      return Authorization::throughPkexec();
    };
    return h;
  }

  TempBundle bundle_;
  std::unique_ptr<testing::StandInPkexec> pkexec;
  std::shared_ptr<Authorization> authorization = Authorization::forRoot();
  std::vector<QString> alerts;
  int quits = 0;
  int exitStatus = -1;
  int authorizations = 0;
  std::function<void()> onQuit;
};

// A complete argument list, program name included, so the switch is looked for at index 1.
struct ArgumentCase {
  QStringList arguments;
  bool quiet;
};

TEST_F(AppControllerTest, OnlyAFirstArgumentOfMinusQuietInAnyLetterCaseSelectsQuietMode) {
  // The rows mark the limits of the match: letter case is ignored and later arguments do not
  // matter, but a trailing blank, a second dash, a missing dash or the second position all leave
  // the run windowed.
  const ArgumentCase cases[] = {
      {{"penwise-uninstaller", "-quiet"}, true},
      {{"penwise-uninstaller", "-QUIET"}, true},
      {{"penwise-uninstaller", "-QuIeT"}, true},
      {{"penwise-uninstaller", "-quiet", "x"}, true},
      {{"penwise-uninstaller"}, false},
      {{"penwise-uninstaller", "x", "-quiet"}, false},
      {{"penwise-uninstaller", "quiet"}, false},
      {{"penwise-uninstaller", "-quiet "}, false},
      {{"penwise-uninstaller", "--quiet"}, false},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    // All cases share the fixture, so the counters start again from zero for each one.
    quits = authorizations = 0;
    // A refused authorization ends a quiet run before anything changes.
    AppController controller(hooks(AuthorizationStatus::kDismissed));
    platform::DiagCapture output;
    controller.applicationDidFinishLaunching(c.arguments);
    EXPECT_EQ(bQuietMode, c.quiet);
    EXPECT_EQ(controller.confirmWindow()->isVisible(), !c.quiet);
    // A quiet run asks for authorization during launch, while a windowed run stops at the
    // confirmation window and has asked for nothing yet.
    EXPECT_EQ(authorizations, c.quiet ? 1 : 0);
    EXPECT_EQ(quits, c.quiet ? 1 : 0);
    EXPECT_EQ(output.text(), c.quiet ? ":uninstall_failure\n:uninstall_done\n" : "");
  }
}

TEST_F(AppControllerTest, TheConfirmationWindowAndMenuShowTheTextsOfTheirKeys) {
  struct {
    const char* name;
    std::map<std::string, QString> translation;
    QString label;
    bool rightAligned;
  } cases[] = {
      {"English", {}, "Remove Penwise from this computer?", false},
      {"a right-to-left translation",
       {{"RTL", "YES"}, {"LZD_CONFIRM_UNINSTALLATION", "\u05dc\u05d4\u05e1\u05d9\u05e8?"}},
       QString::fromUtf8("\u05dc\u05d4\u05e1\u05d9\u05e8?"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableTranslator translator(c.translation);
    AppController controller(hooks(AuthorizationStatus::kDismissed));
    controller.applicationDidFinishLaunching({"penwise-uninstaller"});
    EXPECT_EQ(controller.confirmLabel()->text(), c.label);
    EXPECT_EQ(controller.confirmMessage()->text().isEmpty(), false);
    EXPECT_EQ(controller.confirmNext()->text(), "Yes, Remove");
    EXPECT_EQ(controller.confirmNo()->text(), "No, Quit");
    EXPECT_EQ(bool(controller.confirmLabel()->alignment() & Qt::AlignRight), c.rightAligned);
    EXPECT_EQ(bool(controller.confirmMessage()->alignment() & Qt::AlignRight), c.rightAligned);
    QStringList titles;
    // The order matters as well as the texts: the quit test below takes the last item as the quit
    // command.
    for (QAction* item : controller.menuItems()) titles << item->text();
    EXPECT_EQ(titles, (QStringList{"About Penwise Uninstaller", "Hide Penwise Uninstaller",
                                   "Hide Others", "Show All", "Quit Penwise Uninstaller"}));
    // Declining ends the application through the quit hook. The count is then reset because the
    // next case expects exactly one quit again.
    controller.confirmNo()->click();
    EXPECT_EQ(quits, 1);
    quits = 0;
  }
}

// A quiet run has nobody to dismiss a window: the alert's text goes to standard error and the
// run ends at once with the failure lines, so that whoever started it unattended is not left
// waiting. A windowed run shows the alert.
TEST_F(AppControllerTest, WithTheStopApplicationRunningNothingHappensAndTheRunEndsAsAFailure) {
  // The same program is named under both STOP= and QUIT=. If the controller went past the STOP=
  // check, the child would be asked to quit, and endedBy would no longer return 0.
  RunningApplication stopper(bundle_.root() / "stopper");
  fs::path victim = bundle_.scratch() / "victim";
  TempBundle::writeFile(victim, "x");
  bundle_.writeScript("[AppInfo]\nSTOP=" + stopper.path() + "\nQUIT=" + stopper.path() +
                      "\n[DeleteFiles]\nFDEL=" + victim.string() + "\n");
  const QString message =
      "Penwise cannot be removed while the package manager is at work. Wait until it has "
      "finished, then start the uninstaller again.";
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "windowed");
    alerts.clear();
    quits = authorizations = 0;
    AppController controller(hooks(AuthorizationStatus::kGranted));
    platform::DiagCapture output;
    ::testing::internal::CaptureStderr();
    // The windowed round passes an argument that is not the quiet switch, which also has to turn
    // off the mode left on by the round before.
    controller.applicationDidFinishLaunching(
        {"penwise-uninstaller", quiet ? "-quiet" : "-interactive"});
    std::string log = ::testing::internal::GetCapturedStderr();
    if (quiet) {
      EXPECT_TRUE(alerts.empty()) << "a quiet run showed a window";
      EXPECT_EQ(output.text(), ":uninstall_failure\n:uninstall_done\n");
      EXPECT_NE(log.find(message.toStdString()), std::string::npos) << log;
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0], message);
      EXPECT_EQ(output.text(), "");
    }
    EXPECT_EQ(quits, 1);
    EXPECT_NE(exitStatus, 0);
    // The refusal has to come before the authorization, so the user is not asked for rights that
    // the run will not use.
    EXPECT_EQ(authorizations, 0);
    EXPECT_FALSE(controller.confirmWindow()->isVisible());
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(stopper.endedBy(false), 0) << "the running application was asked to quit";
  }
}

// A script that cannot be read ends the run before any question, as a failure: in the panel,
// or with the failure lines in quiet mode.
TEST_F(AppControllerTest, AScriptThatCannotBeReadIsAFailureBeforeAnyQuestion) {
  // Removes the script that SetUp wrote, leaving a bundle that is complete except for its list.
  fs::remove(bundle_.resources() / "UninstallInfo.inf");
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "windowed");
    quits = authorizations = 0;
    exitStatus = -1;
    AppController controller(hooks(AuthorizationStatus::kGranted));
    platform::DiagCapture output;
    controller.applicationDidFinishLaunching({"penwise-uninstaller", quiet ? "-quiet" : "x"});
    EXPECT_EQ(authorizations, 0);
    EXPECT_FALSE(controller.confirmWindow()->isVisible());
    if (quiet) {
      EXPECT_EQ(output.text(), ":uninstall_failure\n:uninstall_done\n");
      EXPECT_EQ(quits, 1);
    } else {
      EXPECT_EQ(output.text(), "");
      EXPECT_TRUE(controller.panel()->isVisible());
      EXPECT_EQ(controller.panel()->caption(), "Nothing has been removed");
      EXPECT_EQ(controller.panel()->message(),
                "The uninstaller cannot read its list of what to remove, so it has removed "
                "nothing. Install Penwise again, then remove it.");
      EXPECT_TRUE(controller.panel()->okEnabled());
      EXPECT_FALSE(controller.panel()->progressIsVisible());
      // The panel stays open for reading, and it is the OK button that ends a windowed run. A
      // quiet run has already quit by this point.
      EXPECT_EQ(quits, 0);
      controller.panel()->okButton()->click();
      EXPECT_EQ(quits, 1);
    }
    EXPECT_NE(exitStatus, 0);
  }
}

// The question is asked once, when the helper starts through pkexec. A refused or cancelled
// question changes nothing, not even the steps that need no rights, and says so: in the panel,
// or with the failure lines in quiet mode.
TEST_F(AppControllerTest, ARefusedQuestionChangesNothingAndSaysSo) {
  // The driver stands for a step that needs no rights and the victim for the removal that does.
  // Both have to be untouched after a refusal.
  RunningApplication driver(bundle_.root() / "driver");
  fs::path victim = bundle_.scratch() / "victim";
  TempBundle::writeFile(victim, "x");
  bundle_.writeScript("[AppInfo]\nQUIT=" + driver.path() +
                      "\n[DeleteFiles]\nFDEL=" + victim.string() + "\n");
  const QString refused =
      "Removing Penwise needs an administrator's permission, which was not given. Nothing has "
      "been changed.";
  const QString failed =
      "The uninstaller's privileged part could not be started. Nothing has been changed.";
  // Two modes times three refusals make six runs against the same driver and victim, so a change
  // made by one run would also show in the checks of those after it.
  for (bool quiet : {true, false}) {
    for (AuthorizationStatus refusal :
         {AuthorizationStatus::kDismissed, AuthorizationStatus::kNotAuthorized,
          AuthorizationStatus::kFailed}) {
      SCOPED_TRACE(std::string(quiet ? "quiet, " : "windowed, ") +
                   std::to_string(static_cast<int>(refusal)));
      quits = 0;
      exitStatus = -1;
      AppController controller(hooks(refusal));
      platform::DiagCapture output;
      ::testing::internal::CaptureStderr();
      controller.applicationDidFinishLaunching({"penwise-uninstaller", quiet ? "-quiet" : "x"});
      if (!quiet) {
        controller.confirmNext()->click();
        // After the click the removal goes on in the event loop, so the test keeps that loop
        // turning until the run has ended. A quiet run needs no such wait, as it is over when the
        // launch call returns.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.isUninstalling(); }, 30000));
      }
      std::string log = ::testing::internal::GetCapturedStderr();
      // Dismissed and not authorized share one text, since in both cases the permission was not
      // given; a failed start has its own.
      const QString& text = refusal == AuthorizationStatus::kFailed ? failed : refused;
      if (quiet) {
        EXPECT_EQ(output.text(), ":uninstall_failure\n:uninstall_done\n");
        EXPECT_NE(log.find(text.toStdString()), std::string::npos) << log;
        EXPECT_EQ(quits, 1);
      } else {
        EXPECT_EQ(output.text(), "");
        EXPECT_EQ(controller.panel()->caption(), "Nothing has been removed");
        EXPECT_EQ(controller.panel()->message(), text);
        EXPECT_TRUE(controller.panel()->okEnabled());
        EXPECT_EQ(quits, 0);
        controller.panel()->okButton()->click();
        EXPECT_EQ(quits, 1);
      }
      EXPECT_NE(exitStatus, 0);
      EXPECT_EQ(pkexec->recordedCalls(), std::vector<std::string>{helperPath()});
      EXPECT_TRUE(fs::exists(victim));
      EXPECT_EQ(driver.endedBy(false), 0) << "the driver was asked to quit";
    }
  }
}

// QUIT=, DOCK= and GLOG= run before the removal, in that order of need: the login-item tool
// still finds the application it unregisters.
TEST_F(AppControllerTest, TheStepsRunBeforeTheRemovalAndAMissingPorterIsSkippedSilently) {
  if (::geteuid() != 0) GTEST_SKIP() << "the remover's tools run as superuser; run as root";
  for (bool withPorter : {true, false}) {
    SCOPED_TRACE(withPorter ? "porter in the resources" : "no porter");
    // Each round gets its own bundle in place of the fixture's, because a removal uses up the
    // files and the porter must be absent in the second round. The preferences root is pointed at
    // the same bundle.
    TempBundle bundle;
    ::setenv("PENWISE_PREFERENCES_ROOT", (bundle.root() / "preferences").c_str(), 1);
    // A new object per round, so that the count of started helpers checked at the end begins at
    // zero.
    authorization = Authorization::forRoot();
    RunningApplication driver(bundle.root() / "driver");
    fs::path app = bundle.scratch() / "driver-app";
    TempBundle::writeFile(app / "bin/program", "x");
    fs::path porterLog = bundle.root() / "porter.log";
    if (withPorter) {
      TempBundle::writeFile(bundle.resources() / "porter",
                            "#!/bin/sh\n{ echo \"$@\"; [ -e '" + app.string() +
                                "' ] && echo present; } > '" + porterLog.string() + "'\n");
      fs::permissions(bundle.resources() / "porter", fs::perms::owner_all);
    }
    platform::PreferenceStore dock;
    // Builds a dock list with a single tile, whose label equals the DOCK= entry of the script. The
    // list itself must remain afterwards, but empty.
    dock.setValue(
        "persistent-apps",
        platform::PreferenceValue(platform::PreferenceArray{platform::PreferenceDictionary{
            {"tile-data", platform::PreferenceDictionary{{"file-label", "Penwise Driver"}}}}}),
        "com.apple.dock", platform::PreferenceUser::currentUser());
    // The entry has to be written out before the launch, because the code under test reads the
    // preferences for itself.
    ASSERT_TRUE(dock.synchronize("com.apple.dock", platform::PreferenceUser::currentUser()));
    bundle.installHelper();
    bundle.writeScript("[AppInfo]\nQUIT=" + driver.path() + "\nDOCK=Penwise Driver\nGLOG=" +
                       app.string() + "\n[DeleteFiles]\nFDEL=" + app.string() + "\n");

    quits = 0;
    AppController controller(hooks(AuthorizationStatus::kGranted));
    platform::DiagCapture output;
    controller.applicationDidFinishLaunching({"penwise-uninstaller", "-QUIET"});
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(controller.isUninstalling());
    // Waits for the child to end and then checks the signal: the driver must be asked to leave
    // with SIGTERM, not killed with SIGKILL.
    EXPECT_EQ(driver.endedBy(true), SIGTERM);
    // A second store reads the result, so the check does not depend on values held by the one that
    // wrote the tile.
    platform::PreferenceStore after;
    auto apps = after.copyValue("persistent-apps", "com.apple.dock",
                                platform::PreferenceUser::currentUser());
    ASSERT_TRUE(apps && apps->asArray());
    EXPECT_TRUE(apps->asArray()->empty());
    EXPECT_FALSE(fs::exists(app));
    EXPECT_EQ(readFile(porterLog), withPorter ? "d " + app.string() + "\npresent\n" : "");
    // One helper start has to serve the whole run, so the user would be asked only once.
    EXPECT_EQ(authorization->helpersStarted(), 1);
    EXPECT_EQ(output.count(":uninstall_success\n"), 1u);
  }
}

TEST_F(AppControllerTest, AQuitDuringTheRemovalIsHeldBackUntilTheOutcomeIsShown) {
  if (::geteuid() != 0) GTEST_SKIP() << "the remover's tools run as superuser; run as root";
  fs::path victim = bundle_.scratch() / "victim";
  TempBundle::writeFile(victim, "x");
  bundle_.writeScript("[DeleteFiles]\nFDEL=" + victim.string() + "\n");
  AppController controller(hooks(AuthorizationStatus::kGranted));
  QString captionAtQuit;
  // The caption is taken at the moment of the quit. Reading it after the wait would not show
  // whether the outcome was on the panel before the application ended.
  onQuit = [&] { captionAtQuit = controller.panel()->caption(); };
  controller.applicationDidFinishLaunching({"penwise-uninstaller"});
  ASSERT_TRUE(controller.confirmWindow()->isVisible());
  controller.confirmNext()->click();
  EXPECT_FALSE(controller.confirmWindow()->isVisible());
  EXPECT_TRUE(controller.panel()->isVisible());
  EXPECT_TRUE(controller.isUninstalling());
  // The last menu item is the quit command. While the removal runs it may only leave a request
  // behind: the count stays 0 and quitRequested turns true.
  controller.menuItems().back()->trigger();
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(controller.quitRequested());
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 30000));
  // The held-back request is carried out once, with no press of OK.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(captionAtQuit, "Uninstallation finished");
  EXPECT_EQ(controller.panel()->message(), "Penwise has been removed from this computer.");
  EXPECT_FALSE(fs::exists(victim));
}

TEST_F(AppControllerTest, WithoutAQuitRequestTheFinishedPanelStaysUntilOk) {
  if (::geteuid() != 0) GTEST_SKIP() << "the remover's tools run as superuser; run as root";
  // The listed path was never created, and such an entry makes the run end as a failure. This also
  // shows that a failed run keeps its panel open.
  bundle_.writeScript("[DeleteFiles]\nFDEL=" + (bundle_.scratch() / "missing").string() + "\n");
  AppController controller(hooks(AuthorizationStatus::kGranted));
  controller.applicationDidFinishLaunching({"penwise-uninstaller"});
  controller.confirmNext()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isUninstalling(); }, 30000));
  // Nobody asked to quit, so the end of the removal alone must not end the application.
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(controller.panel()->message(),
            "Some parts of Penwise could not be removed. Start the uninstaller again, or remove "
            "them by hand.");
  EXPECT_TRUE(controller.panel()->okEnabled());
  controller.panel()->okButton()->click();
  EXPECT_EQ(quits, 1);
}

TEST_F(AppControllerTest, ClosingTheConfirmationWindowEndsTheApplication) {
  AppController controller(hooks(AuthorizationStatus::kDismissed));
  controller.applicationDidFinishLaunching({"penwise-uninstaller"});
  ASSERT_TRUE(controller.confirmWindow()->isVisible());
  // Closing the window counts as declining: one quit and no question about rights.
  controller.confirmWindow()->close();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(authorizations, 0);
}

}  // namespace
}  // namespace penwise::uninstaller
