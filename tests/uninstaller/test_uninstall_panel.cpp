// The progress panel: its start state, what each callback shows, the outcome, the listener,
// and the texts of the LZD_ keys with the right-to-left rule.
#include <gtest/gtest.h>

#include <QLabel>

#include <vector>

#include "platform/clock.h"
#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/uninstall_panel.h"

namespace penwise::uninstaller {
namespace {

using testing::TableTranslator;

// Outcomes are kept in a list rather than a flag, so a test can tell a single call from none and
// from a repeated one.
class RecordingListener : public UninstallDoneListener {
 public:
  void uninstalDone(bool success) override { outcomes.push_back(success); }
  std::vector<bool> outcomes;
};

class UninstallPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scale shortens the real waiting to a thousandth, while the observer still receives the
    // nominal length: the tests below expect 1000, not 1.
    platform::setTimeScale(0.001);
    platform::setSleepObserver([this](double ms) { pauses.push_back(ms); });
  }
  // The observer captures this fixture, so it has to be replaced by an empty one before the
  // fixture is destroyed.
  void TearDown() override { platform::setSleepObserver({}); }
  std::vector<double> pauses;
};

TEST_F(UninstallPanelTest, StartsWithTheRemovingCaptionAnAnimatedBarAndNoOk) {
  UninstallPanel panel;
  EXPECT_EQ(panel.caption(), QString::fromUtf8("Removing Penwise\u2026"));
  EXPECT_EQ(panel.message(), QString());
  EXPECT_TRUE(panel.progressIsIndeterminate());
  EXPECT_FALSE(panel.okEnabled());
  EXPECT_FALSE(panel.captionAlignment() & Qt::AlignRight);
}

TEST_F(UninstallPanelTest, ThreeEntriesShowZeroOneTwoAndTheEndHidesTheBarAndTellsTheListener) {
  UninstallPanel panel;
  RecordingListener listener;
  panel.setUninstallDoneListener(&listener);
  panel.uninstalWillStart(3);
  EXPECT_FALSE(panel.progressIsIndeterminate());
  EXPECT_EQ(panel.progressMaximum(), 3);
  EXPECT_EQ(panel.progressValue(), 0);
  EXPECT_TRUE(panel.progressIsVisible());
  EXPECT_EQ(pauses, std::vector<double>{1000}) << "one second after the bar has switched";
  // The value is read right after each item callback, because the number shown is the index passed
  // in. Three entries give 0, 1, 2, so the bar does not reach its maximum of 3 before the run
  // stops.
  std::vector<int> shown;
  for (std::uint32_t i = 0; i < 3; ++i) {
    panel.uninstalWillDeleteItem(i);
    shown.push_back(panel.progressValue());
    panel.uninstalWillDeleteFile("/opt/penwise/item" + std::to_string(i));
    EXPECT_EQ(panel.message(), QString("/opt/penwise/item%1").arg(i));
  }
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
  // The listener hears nothing during the run; uninstalDidStop is what passes the outcome on.
  EXPECT_TRUE(listener.outcomes.empty());
  panel.uninstalDidStop(true);
  EXPECT_EQ(panel.caption(), "Uninstallation finished");
  EXPECT_EQ(panel.message(), "Penwise has been removed from this computer.");
  EXPECT_FALSE(panel.progressIsVisible());
  EXPECT_TRUE(panel.okEnabled());
  EXPECT_EQ(listener.outcomes, std::vector<bool>{true});
}

TEST_F(UninstallPanelTest, ARunWithNoEntriesPausesThenShowsSuccessAndAFailureShowsItsText) {
  for (bool success : {true, false}) {
    SCOPED_TRACE(success ? "success" : "failure");
    UninstallPanel panel;
    // The fixture's list outlives each round, so without clearing it the second round would see
    // two pauses instead of one.
    pauses.clear();
    panel.uninstalWillStart(0);
    EXPECT_FALSE(panel.progressIsIndeterminate());
    // With no entries the maximum is 0, yet the panel must still report that it has left the
    // animated state.
    EXPECT_EQ(panel.progressMaximum(), 0);
    EXPECT_EQ(pauses, std::vector<double>{1000});
    panel.uninstalDidStop(success);
    EXPECT_EQ(panel.message(), success ? "Penwise has been removed from this computer."
                                       : "Some parts of Penwise could not be removed. Start the "
                                         "uninstaller again, or remove them by hand.");
  }
}

TEST_F(UninstallPanelTest, ASecondStartChangesNothingButStillPauses) {
  UninstallPanel panel;
  panel.uninstalWillStart(3);
  panel.uninstalWillDeleteItem(2);
  // The second start comes in mid-run: maximum 3 and value 2 have to survive the 7, and only the
  // pause is repeated, which gives two entries of 1000.
  panel.uninstalWillStart(7);
  EXPECT_EQ(panel.progressMaximum(), 3);
  EXPECT_EQ(panel.progressValue(), 2);
  EXPECT_EQ(pauses, (std::vector<double>{1000, 1000}));
}

TEST_F(UninstallPanelTest, TheRemoverIsHeldUntilItsRunEnds) {
  UninstallPanel panel;
  auto remover = DeleteFiles::initWithAuth(Authorization::forRoot());
  // The weak pointer watches without owning. After the move the panel is the only owner the test
  // knows of, so expiry at the end shows that the panel let go of the remover when the run
  // stopped.
  std::weak_ptr<DeleteFiles> watch = remover;
  panel.setUninstaller(std::move(remover));
  EXPECT_TRUE(panel.hasUninstaller());
  EXPECT_FALSE(watch.expired());
  panel.uninstalDidStop(true);
  EXPECT_FALSE(panel.hasUninstaller());
  EXPECT_TRUE(watch.expired());
}

// One translation table with the caption and alignment it must produce; the name appears in the
// trace of a failing case.
struct TextCase {
  const char* name;
  std::map<std::string, QString> translation;
  QString caption;
  bool rightAligned;
};

TEST_F(UninstallPanelTest, TextsComeFromTheTranslationAndRtlYesRightAligns) {
  const TextCase cases[] = {
      {"a translation of the caption, a doubled percent sign shows as one",
       {{"LZD_REMOVING", "Entferne 100%% \u2026"}},
       QString::fromUtf8("Entferne 100% \u2026"),
       false},
      {"RTL exactly YES right-aligns",
       {{"RTL", "YES"}, {"LZD_REMOVING", "\u05de\u05e1\u05d9\u05e8"}},
       QString::fromUtf8("\u05de\u05e1\u05d9\u05e8"),
       true},
      {"RTL in other letters does not",
       {{"RTL", "yes"}},
       QString::fromUtf8("Removing Penwise\u2026"),
       false},
      {"a key the translation lacks keeps the English text",
       {{"LZD_NOQUIT", "Nein"}},
       QString::fromUtf8("Removing Penwise\u2026"),
       false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The translator is declared before the panel, so it is in place when the panel is built and
    // is destroyed after it.
    TableTranslator translator(c.translation);
    UninstallPanel panel;
    EXPECT_EQ(panel.caption(), c.caption);
    // The mask leaves a flags value, which is turned into a bool so that it can be compared with
    // the expected one.
    EXPECT_EQ(bool(panel.captionAlignment() & Qt::AlignRight), c.rightAligned);
    EXPECT_EQ(bool(panel.messageAlignment() & Qt::AlignRight), c.rightAligned);
  }
}

}  // namespace
}  // namespace penwise::uninstaller
