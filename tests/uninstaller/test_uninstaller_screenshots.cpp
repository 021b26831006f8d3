// What the user sees, on a real X server (Xvfb): the confirmation window, the progress panel
// after a finished removal, and the panel after a refused question, grabbed from the server's
// screen and left as PNG files.
#define PENWISE_UNINSTALLER_OWN_APPLICATION
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "tests/driver/xvfb_screenshots.h"
#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/app_controller.h"

namespace penwise::uninstaller {
namespace {

namespace fs = std::filesystem;

using testing::distinctColours;

// The window as the server shows it, after the window system has had a moment to draw.
QImage grabWindowFromScreen(QWidget* window, const char* name) {
  // Until the window is exposed, the server's screen may not show it yet, and the grab would catch
  // the background.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  QImage screen = testing::grabScreen();
  QRect frame = window->frameGeometry();
  // QImage::copy fills whatever lies outside the image with blank pixels, so a window partly off
  // the screen would give a damaged picture without an error.
  EXPECT_TRUE(screen.rect().contains(frame)) << "the window lies on the screen";
  QImage shot = screen.copy(frame);
  testing::saveScreenshot(shot, name);
  return shot;
}

// Alerts and quits do nothing here, so the controller and its windows remain for the grab. The
// flag chooses between running directly as root and asking through pkexec.
AppController::Hooks quietHooks(bool throughPkexec) {
  AppController::Hooks hooks;
  hooks.alert = [](const QString&) {};
  hooks.quit = [](int) {};
  hooks.authorization = [throughPkexec] {
    return throughPkexec ? Authorization::throughPkexec() : Authorization::forRoot();
  };
  return hooks;
}

TEST(UninstallerScreenshots, ConfirmationWindowThenThePanelAfterAFinishedRemoval) {
  if (::geteuid() != 0) GTEST_SKIP() << "the remover's tools run as superuser; run as root";
  platform::setTimeScale(0.02);
  QApplication::setApplicationDisplayName("Penwise Uninstaller");
  testing::TempBundle bundle;
  fs::path folder = bundle.scratch() / "driver";
  testing::TempBundle::writeFile(folder / "bin/penwise-driver", "x");
  bundle.writeScript("[DeleteFiles]\nFDEL=" + folder.string() + "\n");
  bundle.installHelper();
  AppController controller(quietHooks(false));
  controller.applicationDidFinishLaunching({"penwise-uninstaller"});

  // Grabbed before the click, because confirming hides this window.
  QImage confirm = grabWindowFromScreen(controller.confirmWindow(), "uninstaller-confirmation.png");
  // An empty window would show hardly more than its background colour; drawn icons and smoothed
  // text bring in many more, so more than 8 indicates real content.
  EXPECT_GT(distinctColours(confirm), 8) << "the icon, the texts and the buttons are drawn";
  EXPECT_FALSE(controller.confirmLabel()->text().isEmpty());

  controller.confirmNext()->click();
  // The panel is grabbed only after the run has ended, since until then it would show the progress
  // state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isUninstalling(); }, 30000));
  QImage panel = grabWindowFromScreen(controller.panel(), "uninstaller-panel-finished.png");
  EXPECT_GT(distinctColours(panel), 8) << "the caption, the message and the button are drawn";
  EXPECT_EQ(controller.panel()->message(), "Penwise has been removed from this computer.");
  EXPECT_FALSE(fs::exists(folder));
}

// The question is refused before any deletion, so this test needs no superuser rights and has no
// skip.
TEST(UninstallerScreenshots, ThePanelAfterARefusedQuestion) {
  platform::setTimeScale(0.02);
  QApplication::setApplicationDisplayName("Penwise Uninstaller");
  testing::TempBundle bundle;
  fs::path folder = bundle.scratch() / "driver";
  testing::TempBundle::writeFile(folder / "bin/penwise-driver", "x");
  bundle.writeScript("[DeleteFiles]\nFDEL=" + folder.string() + "\n");
  bundle.installHelper();
  // Plays a dismissed question with exit code 126. It is created before the controller, so it is
  // in place when the click leads to the question.
  testing::StandInPkexec pkexec(bundle.root() / "pkexec", 126);
  AppController controller(quietHooks(true));
  controller.applicationDidFinishLaunching({"penwise-uninstaller"});
  controller.confirmNext()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.isUninstalling(); }, 30000));
  QImage panel = grabWindowFromScreen(controller.panel(), "uninstaller-panel-refused.png");
  EXPECT_GT(distinctColours(panel), 8) << "the caption, the message and the button are drawn";
  EXPECT_EQ(controller.panel()->caption(), "Nothing has been removed");
  EXPECT_EQ(controller.panel()->message(),
            "Removing Penwise needs an administrator's permission, which was not given. Nothing "
            "has been changed.");
  EXPECT_TRUE(controller.panel()->okEnabled());
  // One call shows that the refusal was accepted and the question not repeated.
  EXPECT_EQ(pkexec.recordedCalls().size(), 1u);
  // The folder still exists, so the panel's statement that nothing has been changed holds for the
  // file the script lists.
  EXPECT_TRUE(fs::exists(folder));
}

}  // namespace
}  // namespace penwise::uninstaller
