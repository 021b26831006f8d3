// Dock editing on the preference store in a temporary folder, with a stand-in Dock process
// that shows whether it was asked to quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/preferences.h"
#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/add_to_dock.h"

// POSIX leaves this declaration to the program; posix_spawn() below uses it to hand the test's
// environment to the child.
extern char** environ;

namespace penwise::uninstaller {
namespace {

namespace fs = std::filesystem;
using platform::PreferenceArray;
using platform::PreferenceDictionary;
using platform::PreferenceStore;
using platform::PreferenceUser;
using platform::PreferenceValue;

constexpr const char* kDock = "com.apple.dock";

// The label sits one level down, inside "tile-data", while the tile's type is at the top level.
// labels() reads the same path.
PreferenceValue tile(const char* label, const char* tileType = "file-tile") {
  return PreferenceDictionary{
      {"tile-data", PreferenceDictionary{{"file-label", label}, {"file-type", 41}}},
      {"tile-type", tileType}};
}

// What a tile list holds, as labels ("-" for a tile without one).
std::vector<std::string> labels(const std::optional<PreferenceValue>& list) {
  std::vector<std::string> result;
  // A missing key and a value that is no array both give an empty result, so a caller cannot tell
  // them from an empty list.
  if (!list || !list->asArray()) return result;
  for (const PreferenceValue& tile : *list->asArray()) {
    // Each level may be missing or of another type, so each is checked before the next is looked
    // up; a plain text entry ends up as "-".
    const PreferenceValue* data =
        tile.asDictionary() ? tile.asDictionary()->find("tile-data") : nullptr;
    const PreferenceValue* label =
        data && data->asDictionary() ? data->asDictionary()->find("file-label") : nullptr;
    result.push_back(label && label->asString() ? *label->asString() : "-");
  }
  return result;
}

// A copy of sleep under a name of this test's own, so that no other process is taken for the
// Dock; PENWISE_DOCK_PROCESS names it.
class StandInDock {
 public:
  explicit StandInDock(const fs::path& folder) : program_(folder / "penwise-test-dock") {
    fs::copy_file("/bin/sleep", program_);
    std::string programText = program_.string();
    char seconds[] = "600";
    // The argument list takes pointers to writable characters, hence the local string and array in
    // place of literals.
    char* argv[] = {programText.data(), seconds, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program_.c_str(), nullptr, nullptr, argv, environ), 0);
    ::setenv("PENWISE_DOCK_PROCESS", program_.c_str(), 1);
  }
  ~StandInDock() {
    ::unsetenv("PENWISE_DOCK_PROCESS");
    // A process already collected by one of the methods below has pid_ set to -1. Without that,
    // the kill could hit an unrelated process that was given the same number.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The signal that ended the Dock, after ending it with SIGKILL if it still ran: SIGTERM
  // means it had been asked to quit.
  int endingSignal() {
    if (pid_ <= 0) return -1;
    int status = 0;
    // WNOHANG makes waitpid() return 0 while the process is still running. In that case it is
    // killed here, and the result is SIGKILL.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // A process that ended by itself, without a signal, gives 0.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // Waits for the Dock to end, as the SIGTERM it was sent ends it at once.
  int signalOnceEnded() {
    // For cases that expect SIGTERM: a check without waiting could come before the signal has
    // taken effect and find the process still running. Without any signal this would wait until
    // the sleep of 600 seconds is over.
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  fs::path program_;
  pid_t pid_ = -1;
};

// Preferences are redirected to a temporary folder, so the tests edit lists of their own and not
// those of the user running them.
class AddToDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PENWISE_PREFERENCES_ROOT", (bundle_.root() / "preferences").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PENWISE_PREFERENCES_ROOT"); }

  void store(PreferenceArray apps, PreferenceArray others) {
    PreferenceStore preferences;
    preferences.setValue("persistent-apps", PreferenceValue(std::move(apps)), kDock,
                         PreferenceUser::currentUser());
    preferences.setValue("persistent-others", PreferenceValue(std::move(others)), kDock,
                         PreferenceUser::currentUser());
    // Synchronizing writes the lists out, which lets the code under test find them through a store
    // of its own.
    ASSERT_TRUE(preferences.synchronize(kDock, PreferenceUser::currentUser()));
  }
  std::vector<std::string> stored(const char* key) {
    // A new store is opened for each look, so the answer does not come from the object that set
    // the values.
    PreferenceStore preferences;
    return labels(preferences.copyValue(key, kDock, PreferenceUser::currentUser()));
  }

  testing::TempBundle bundle_;
};

// The label is what is searched for; the two flags are the expected answers of
// ContainsItemInDock() and RemoveItemFromDock(), and the last two lists are the labels left
// afterwards.
struct DockCase {
  const char* name;
  PreferenceArray apps;
  PreferenceArray others;
  const char* label;
  bool contained;
  bool removed;
  std::vector<std::string> appsAfter;
  std::vector<std::string> othersAfter;
};

TEST_F(AddToDockTest, TheFirstTileWithExactlyTheLabelGoesAndTheDockIsAskedToQuit) {
  // The first two cases together show the order of search: the application list comes first, and
  // the other list is changed only when the application list has no match.
  const DockCase cases[] = {
      {"an application tile and another tile with the label: only the application tile goes",
       {tile("Finder"), tile("Penwise Driver")},
       {tile("Penwise Driver", "directory-tile")},
       "Penwise Driver",
       true,
       true,
       {"Finder"},
       {"Penwise Driver"}},
      {"only in the other tiles: it goes from there",
       {tile("Finder")},
       {tile("Downloads"), tile("Penwise Driver")},
       "Penwise Driver",
       true,
       true,
       {"Finder"},
       {"Downloads"}},
      {"a different letter case matches nothing",
       {tile("Penwise Driver")},
       {},
       "penwise driver",
       false,
       false,
       {"Penwise Driver"},
       {}},
      {"a label with a blank before it matches nothing",
       {tile("Penwise Driver")},
       {},
       " Penwise Driver",
       false,
       false,
       {"Penwise Driver"},
       {}},
      {"tiles without a label take no part",
       {PreferenceDictionary{{"tile-type", "spacer-tile"}}, PreferenceValue("text"),
        tile("Penwise Driver")},
       {},
       "Penwise Driver",
       true,
       true,
       {"-", "-"},
       {}},
  };
  for (const DockCase& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.apps, c.others);
    StandInDock dock(bundle_.root());
    // The question comes before the removal, which would change its answer.
    EXPECT_EQ(ContainsItemInDock(c.label), c.contained);
    EXPECT_EQ(RemoveItemFromDock(c.label), c.removed);
    EXPECT_EQ(stored("persistent-apps"), c.appsAfter);
    EXPECT_EQ(stored("persistent-others"), c.othersAfter);
    if (c.removed)
      EXPECT_EQ(dock.signalOnceEnded(), SIGTERM);
    else
      EXPECT_EQ(dock.endingSignal(), SIGKILL) << "the Dock was asked to quit";
    // The next case copies the program to the same path, which fails while the old copy is there.
    fs::remove(bundle_.root() / "penwise-test-dock");
  }
}

TEST_F(AddToDockTest, TwoApplicationTilesWithTheLabelGoOnePerCall) {
  store({tile("Penwise Driver"), tile("Mail"), tile("Penwise Driver")}, {});
  EXPECT_TRUE(RemoveItemFromDock("Penwise Driver"));
  EXPECT_EQ(stored("persistent-apps"), (std::vector<std::string>{"Mail", "Penwise Driver"}));
  EXPECT_TRUE(RemoveItemFromDock("Penwise Driver"));
  EXPECT_EQ(stored("persistent-apps"), std::vector<std::string>{"Mail"});
  EXPECT_FALSE(RemoveItemFromDock("Penwise Driver"));
}

TEST_F(AddToDockTest, OtherContentsOfTheDomainStayAsTheyWere) {
  store({tile("Penwise Driver"), tile("Mail")}, {});
  {
    PreferenceStore preferences;
    // A key that has nothing to do with tiles shows whether the removal writes back the whole
    // domain or loses the rest of it.
    preferences.setValue("orientation", PreferenceValue("left"), kDock,
                         PreferenceUser::currentUser());
    ASSERT_TRUE(preferences.synchronize(kDock, PreferenceUser::currentUser()));
  }
  ASSERT_TRUE(RemoveItemFromDock("Penwise Driver"));
  PreferenceStore preferences;
  EXPECT_EQ(preferences.copyValue("orientation", kDock, PreferenceUser::currentUser()),
            PreferenceValue("left"));
  std::optional<PreferenceValue> apps =
      preferences.copyValue("persistent-apps", kDock, PreferenceUser::currentUser());
  ASSERT_TRUE(apps && apps->asArray());
  // Whole tiles are compared here, not just labels, so a lost or altered inner field would show.
  EXPECT_EQ(*apps->asArray(), PreferenceArray{tile("Mail")}) << "the kept tile is unchanged";
}

TEST_F(AddToDockTest, WithoutDockPreferencesNothingIsFoundOrWritten) {
  StandInDock dock(bundle_.root());
  EXPECT_FALSE(ContainsItemInDock("Penwise Driver"));
  EXPECT_FALSE(RemoveItemFromDock("Penwise Driver"));
  PreferenceStore preferences;
  // Neither the question nor the failed removal may create the preference file as a side effect.
  EXPECT_FALSE(fs::exists(preferences.domainFile(kDock, PreferenceUser::currentUser())));
  EXPECT_EQ(dock.endingSignal(), SIGKILL);
}

// A list that cannot be written back was not changed: the removal says so and the Dock keeps
// running with the list it has.
TEST_F(AddToDockTest, AListThatCannotBeWrittenIsNoRemovalAndTheDockStays) {
  // Permission bits do not hold root back, but the immutable flag does, and setting it takes root
  // rights. Without them the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "chattr needs root";
  store({tile("Penwise Driver")}, {});
  PreferenceStore preferences;
  fs::path folder =
      fs::path(preferences.domainFile(kDock, PreferenceUser::currentUser())).parent_path();
  std::string lock = "chattr +i '" + folder.string() + "'";
  // An immutable folder takes no new, renamed or deleted entries, so an updated preference file
  // cannot be put in place. The tile can still be read, which is why it is found but not removed.
  ASSERT_EQ(std::system(lock.c_str()), 0);
  StandInDock dock(bundle_.root());
  EXPECT_TRUE(ContainsItemInDock("Penwise Driver"));
  EXPECT_FALSE(RemoveItemFromDock("Penwise Driver"));
  std::string unlock = "chattr -i '" + folder.string() + "'";
  // The flag is taken off before the remaining checks, since the temporary folder could not be
  // deleted while it is set.
  ASSERT_EQ(std::system(unlock.c_str()), 0);
  EXPECT_EQ(stored("persistent-apps"), std::vector<std::string>{"Penwise Driver"});
  EXPECT_EQ(dock.endingSignal(), SIGKILL) << "the Dock was asked to quit";
}

TEST_F(AddToDockTest, KillDockAsksNoProcessWhenNoDockIsConfiguredOrRunning) {
  ::unsetenv("PENWISE_DOCK_PROCESS");
  // The result is -1 both without a configured process and with one configured that is not
  // running, so a caller cannot tell the two apart.
  EXPECT_EQ(KillDock(), -1);
  ::setenv("PENWISE_DOCK_PROCESS", (bundle_.root() / "no-such-dock").c_str(), 1);
  EXPECT_EQ(KillDock(), -1);
  ::unsetenv("PENWISE_DOCK_PROCESS");
}

TEST(SetEUD, APairOfCallsLeavesTheEffectiveUserAsItWas) {
  uid_t before = ::geteuid();
  // The starting value is a marker: if it were still there after the first call, the effective
  // user would not have been saved.
  uid_t saved = 12345;
  SetEUD(&saved, 0, false);
  EXPECT_EQ(saved, before);
  // The second call takes the id that the first one stored, so both must be given the same
  // variable, in this order.
  SetEUD(&saved, 0, true);
  EXPECT_EQ(::geteuid(), before);
}

}  // namespace
}  // namespace penwise::uninstaller
