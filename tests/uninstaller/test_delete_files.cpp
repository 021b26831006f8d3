// The privileged remover against temporary folders, run as root: each entry kind, the remove
// tool's failures, its output lines, links, the helper started once (directly, or through a
// stand-in pkexec that grants or refuses), and the order and thread of the delegate's
// callbacks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "platform/bundle.h"
#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/delete_files.h"
#include "uninstaller/entry_remover.h"
#include "uninstaller/uninstall_info.h"

namespace penwise::uninstaller {
namespace {

namespace fs = std::filesystem;
using testing::TempBundle;

// Every callback as a line, and whether each came on the main thread.
class RecordingDelegate : public UninstallDelegate {
 public:
  // Each callback is flattened into one string, so a whole run compares as one vector and a
  // callback out of order fails as surely as a missing one.
  void uninstalWillStart(std::uint32_t count) override { record("start " + std::to_string(count)); }
  void uninstalWillDeleteItem(std::uint32_t index) override {
    record("item " + std::to_string(index));
  }
  void uninstalWillDeleteFile(const std::string& path) override { record("file " + path); }
  // Both this and the refusal set stopped, because a run ends in one or the other; a wait on
  // stopped would otherwise sit out its full timeout.
  void uninstalDidStop(bool success) override {
    record(success ? "stop success" : "stop failure");
    stopped = true;
  }
  // The status is kept as its number, so "refused 1", "refused 2" and "refused 3" in the tables
  // stand for enum values and change if the enum is reordered.
  void uninstalWasRefused(AuthorizationStatus status) override {
    record("refused " + std::to_string(static_cast<int>(status)));
    stopped = true;
  }
  // The preparation the remover runs once the helper has its rights.
  std::function<void()> preparation() {
    // Goes through record() like the callbacks, so the preparation's place in the order and its
    // thread are checked too. The function holds a pointer to this delegate, which must outlive
    // whatever keeps it.
    return [this] { record("prepare"); };
  }

  std::vector<std::string> events;
  // Starts true and is never set back to true, so a single callback on another thread is enough to
  // show at the end of the run.
  bool allOnMainThread = true;
  bool stopped = false;

 private:
  // There is no lock: the vector is sound as long as the callbacks come on one thread, which is
  // also what the check here reports on.
  void record(std::string event) {
    events.push_back(std::move(event));
    if (std::this_thread::get_id() != mainThread_) allOnMainThread = false;
  }
  // Taken when the delegate is constructed, so the delegate has to be built on the test's main
  // thread for the comparison to mean anything.
  std::thread::id mainThread_ = std::this_thread::get_id();
};

// The content is of no interest, only that the file is there. Callers pass paths such as dir/sub/b
// without making the folders, and count on writeFile to do so.
void makeFile(const fs::path& path) {
  TempBundle::writeFile(path, "x");
}

// File permissions do not hold root back, but the immutable attribute does, which makes a file
// that even root's remove tool fails on. The path stands in single quotes in a shell command, so
// it must hold no apostrophe. ASSERT_EQ leaves this function only; the caller goes on, with the
// test marked as failed.
void setImmutable(const fs::path& path, bool on) {
  std::string command = std::string("chattr ") + (on ? "+i '" : "-i '") + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Keeps a list of the files made immutable, so they can be freed before their folder is removed.
// The two methods for this are public because the table's prepare functions call them from
// outside, through a DeleteFilesTest reference.
class DeleteFilesTest : public ::testing::Test {
 public:
  // The path goes on the list even if chattr failed, so that the release tries it in any case.
  void makeImmutable(const fs::path& path) {
    setImmutable(path, true);
    immutable_.push_back(path);
  }
  // So that the temporary folders can be removed.
  void releaseImmutable() {
    // Runs at the end of each table case and again in TearDown; clearing the list makes the second
    // call do nothing.
    for (const fs::path& path : immutable_) setImmutable(path, false);
    immutable_.clear();
  }

 protected:
  void SetUp() override {
    // A skip in SetUp passes over the test body, though TearDown still runs. The
    // DeleteFilesReadpipe tests do not use this fixture and so run without root.
    if (::geteuid() != 0) GTEST_SKIP() << "the remover's tools run as superuser; run as root";
  }
  // Frees files still listed when a body ended early. The environment belongs to the whole
  // process, so a package tool left set here would carry over into later tests.
  void TearDown() override {
    releaseImmutable();
    ::unsetenv("PENWISE_PACKAGE_TOOL");
  }

 private:
  std::vector<fs::path> immutable_;
};

// One entry line, the state it meets and the state it must leave. prepare gets the fixture as well
// as the folder so that it can lock files.
struct EntryCase {
  const char* name;
  std::function<void(DeleteFilesTest&, const fs::path& scratch)> prepare;
  std::string entry;  // "@" stands for the scratch folder, "%" for the product folder
  bool succeeds;
  // Tells two kinds of failure apart: 0 means the entry was turned down before a tool was started,
  // 1 that a tool ran and did not do the job.
  int toolsStarted;
  // Things in the product folder are named from the scratch folder too, as in "../apps/link",
  // which works because the two lie side by side.
  std::vector<std::string> gone;  // below the scratch folder
  std::vector<std::string> kept;
};

// The product folder is the one that holds the bundle: <root>/apps, next to the scratch folder.
fs::path productOf(const fs::path& scratch) {
  return scratch.parent_path() / "apps";
}

// With the scratch folder at /r/scratch, "FDEL=%/link" becomes "FDEL=/r/apps/link". The search
// starts again at the front after each replacement, so neither folder's own path may contain '@'
// or '%': the loop would find it again and not end.
std::string withScratch(std::string text, const fs::path& scratch) {
  for (size_t at; (at = text.find('@')) != std::string::npos;)
    text.replace(at, 1, scratch.string());
  for (size_t at; (at = text.find('%')) != std::string::npos;)
    text.replace(at, 1, productOf(scratch).string());
  return text;
}

// Whether the path itself is there: a link counts as itself, whatever it leads to.
bool isThere(const fs::path& path) {
  // fs::exists on the path alone follows a link, and would call a link with a missing target
  // absent. The case that removes such a link would then pass even with the link still in place.
  return fs::exists(fs::symlink_status(path));
}

// A folder outside the product folder holding "keep", and a link to it inside the product
// folder.
void linkToOutside(const fs::path& scratch, const char* link) {
  // "keep" is the witness: a remover that followed the link would take it along. The link itself
  // needs the product folder to be there already, as it is once the bundle exists.
  makeFile(scratch / "outside/keep");
  fs::create_directory_symlink(scratch / "outside", productOf(scratch) / link);
}

// Calls deleteFile directly, without a script or a helper, and checks three things for each entry:
// the result, the number of tools started and what is left on disk.
TEST_F(DeleteFilesTest, EachEntryKindRemovesWhatItShouldAndSaysWhetherItDid) {
  auto none = [](DeleteFilesTest&, const fs::path&) {};
  // Forty steps up are more than a temporary folder is deep, so the climb runs out of folders
  // before it comes to x and the entry resolves to no path at all.
  const std::string climbAboveTheTop = [] {
    std::string climbs;
    for (int i = 0; i < 40; ++i) climbs += "../";
    return climbs + "x";
  }();
  // The kinds differ mainly in what they ask of the path. FDEL= and SDEL= fail when nothing is
  // there, while EDEL= counts that as done. SDEL= takes a file, a link, or a folder that is empty
  // but for .DS_Store, and turns down a folder with other contents before a tool starts.
  const EntryCase cases[] = {
      {"FDEL= of a missing path fails", none, "FDEL=@/missing", false, 0, {}, {}},
      {"EDEL= of a missing path succeeds without a tool", none, "EDEL=@/missing", true, 0, {}, {}},
      {"FDEL= removes a folder with everything in it",
       [](auto&, const fs::path& s) { makeFile(s / "dir/a"), makeFile(s / "dir/sub/b"); },
       "FDEL=@/dir",
       true,
       1,
       {"dir"},
       {}},
      {"EDEL= removes an existing file",
       [](auto&, const fs::path& s) { makeFile(s / "f"); },
       "EDEL=@/f",
       true,
       1,
       {"f"},
       {}},
      {"SDEL= removes a folder holding only .DS_Store",
       [](auto&, const fs::path& s) { makeFile(s / "dir/.DS_Store"); },
       "SDEL=@/dir",
       true,
       1,
       {"dir"},
       {}},
      {"SDEL= removes an empty folder",
       [](auto&, const fs::path& s) { fs::create_directories(s / "dir"); },
       "SDEL=@/dir",
       true,
       1,
       {"dir"},
       {}},
      {"SDEL= removes a file",
       [](auto&, const fs::path& s) { makeFile(s / "f"); },
       "SDEL=@/f",
       true,
       1,
       {"f"},
       {}},
      {"SDEL= refuses a folder with anything else",
       [](auto&, const fs::path& s) { makeFile(s / "dir/.DS_Store"), makeFile(s / "dir/.hidden"); },
       "SDEL=@/dir",
       false,
       0,
       {},
       {"dir/.DS_Store", "dir/.hidden"}},
      {"SDEL= of a missing path fails", none, "SDEL=@/missing", false, 0, {}, {}},
      {"FDEL= of a file the remove tool cannot remove fails",
       [](DeleteFilesTest& t, const fs::path& s) {
         // The file has to be written before it is locked, since an immutable file cannot be
         // written. The tool is started and fails, hence false with a count of 1.
         makeFile(s / "locked");
         t.makeImmutable(s / "locked");
       },
       "FDEL=@/locked",
       false,
       1,
       {},
       {"locked"}},
      {"EDEL= of a folder the tool removes only in part fails",
       [](DeleteFilesTest& t, const fs::path& s) {
         // One file goes and the other stays, so the folder stays as well. Removing part of what
         // was asked still counts as a failure.
         makeFile(s / "dir/free");
         makeFile(s / "dir/locked");
         t.makeImmutable(s / "dir/locked");
       },
       "EDEL=@/dir",
       false,
       1,
       {"dir/free"},
       {"dir/locked"}},
      {"a blank before the kind makes an unknown entry",
       [](auto&, const fs::path& s) { makeFile(s / "f"); },
       " FDEL=@/f",
       false,
       0,
       {},
       {"f"}},
      {"kinds are case-sensitive",
       [](auto&, const fs::path& s) { makeFile(s / "f"); },
       "fdel=@/f",
       false,
       0,
       {},
       {"f"}},
      {"an empty line fails", none, "", false, 0, {}, {}},
      {"a relative entry resolves next to the bundle's folder",
       [](auto&, const fs::path& s) { makeFile(s / "rel"); },
       "FDEL=../scratch/rel",
       true,
       1,
       {"rel"},
       {}},
      {"an entry climbing above the top names no path: EDEL= succeeds",
       none,
       "EDEL=" + climbAboveTheTop,
       true,
       0,
       {},
       {}},
      {"an entry climbing above the top names no path: FDEL= fails",
       none,
       "FDEL=" + climbAboveTheTop,
       false,
       0,
       {},
       {}},
      {"EDEL= of a link to an outside folder, with a trailing slash, removes only the link",
       [](auto&, const fs::path& s) { linkToOutside(s, "link"); },
       "EDEL=%/link/",
       true,
       1,
       {"../apps/link"},
       {"outside/keep"}},
      {"FDEL= of a link removes the link, not what it leads to",
       [](auto&, const fs::path& s) { linkToOutside(s, "link"); },
       "FDEL=%//link",
       true,
       1,
       {"../apps/link"},
       {"outside/keep"}},
      {"SDEL= of a link to a folder with contents removes the link",
       [](auto&, const fs::path& s) { linkToOutside(s, "link"); },
       "SDEL=%/link",
       true,
       1,
       {"../apps/link"},
       {"outside/keep"}},
      {"EDEL= of a link whose target is gone removes the link",
       [](auto&, const fs::path& s) { fs::create_symlink(s / "nowhere", productOf(s) / "gone"); },
       "EDEL=%/gone",
       true,
       1,
       {"../apps/gone"},
       {}},
      {"a path through a linked folder inside the product folder is refused",
       [](auto&, const fs::path& s) { linkToOutside(s, "linked"); },
       "FDEL=%/linked/keep",
       false,
       0,
       {},
       {"outside/keep", "../apps/linked"}},
      {"EDEL= through a linked folder is refused too",
       [](auto&, const fs::path& s) { linkToOutside(s, "linked"); },
       "EDEL=./linked/keep",
       false,
       0,
       {},
       {"outside/keep"}},
      {"a path through a link outside the product folder (the system's own) is removed",
       [](auto&, const fs::path& s) {
         // The same shape as the refused "%/linked/keep", except that this link lies in the
         // scratch folder, outside the product folder. The link is only on the way to the file, so
         // f goes and system-link stays.
         makeFile(s / "real/f");
         fs::create_directory_symlink(s / "real", s / "system-link");
       },
       "FDEL=@/system-link/f",
       true,
       1,
       {"real/f"},
       {"system-link"}},
      {"a path with a '..' is refused",
       [](auto&, const fs::path& s) { makeFile(s / "f"); },
       "FDEL=%/../scratch/f",
       false,
       0,
       {},
       {"f"}},
      {"DBDL= succeeds although the package tool fails",
       none,
       "DBDL=penwise-test",
       true,
       1,
       {},
       {"package-tool-ran"}},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bundle for each case, so that nothing one case leaves behind reaches the next. It has
    // to exist before the remover is built from platform::bundlePath() below.
    TempBundle bundle;
    fs::path scratch = bundle.scratch();
    // The package tool stands in for dpkg: it notes its arguments and fails.
    fs::path tool = bundle.root() / "package-tool";
    // The note is written into the scratch folder, where the DBDL= case's kept list looks for it
    // as proof that the script really ran. Its exit status of 3 is what that case must see
    // ignored.
    TempBundle::writeFile(tool, "#!/bin/sh\necho \"$@\" > '" +
                                    (scratch / "package-tool-ran").string() + "'\nexit 3\n");
    // The script is started as a program of its own, so it needs the execute bit.
    fs::permissions(tool, fs::perms::owner_all);
    ::setenv("PENWISE_PACKAGE_TOOL", tool.c_str(), 1);
    c.prepare(*this, scratch);
    // A new remover each time, so toolsStarted() counts this case alone. No callback is given
    // because the output lines are not looked at here.
    EntryRemover remover(splitBundlePath(platform::bundlePath()), nullptr);
    EXPECT_EQ(remover.deleteFile(withScratch(c.entry, scratch)), c.succeeds);
    EXPECT_EQ(remover.toolsStarted(), c.toolsStarted);
    for (const std::string& path : c.gone) EXPECT_FALSE(isThere(scratch / path)) << path;
    for (const std::string& path : c.kept) EXPECT_TRUE(isThere(scratch / path)) << path;
    // Must come before the end of this iteration, where bundle goes out of scope: a file still
    // immutable would keep its folder from being removed, and TearDown would be too late.
    releaseImmutable();
  }
}

// The identifier holds a blank, a semicolon and a command substitution. Passed through a shell it
// would be split or run; passed as an argument it arrives as it was written.
TEST_F(DeleteFilesTest, ThePackageToolGetsTheIdentifierAsItsOwnArgument) {
  TempBundle bundle;
  fs::path args = bundle.scratch() / "args";
  fs::path tool = bundle.root() / "package-tool";
  // Writes each argument in brackets on a line of its own, so that one argument with a blank in it
  // cannot be mistaken for two.
  TempBundle::writeFile(
      tool, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" + args.string() + "'\n");
  fs::permissions(tool, fs::perms::owner_all);
  ::setenv("PENWISE_PACKAGE_TOOL", tool.c_str(), 1);
  EntryRemover remover(splitBundlePath(platform::bundlePath()), nullptr);
  EXPECT_TRUE(remover.deleteFile("DBDL=pen wise;$(touch x)"));
  // Reading the file straight away relies on deleteFile having waited for the tool to end.
  std::ifstream in(args);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[--purge]\n[pen wise;$(touch x)]\n");

  // An identifier the tool would take for an option of its own starts no tool.
  fs::remove(args);
  // The args file was removed just before, so it can be back only if the tool ran again. The
  // result is true even so, as it is for a package tool that fails.
  EXPECT_TRUE(remover.deleteFile("DBDL=--force-all"));
  EXPECT_FALSE(fs::exists(args));
}

// The delegate sees the run one callback at a time on the main thread while the entries run on
// a thread of their own.
TEST_F(DeleteFilesTest, TheDelegateSeesStartItemsWithTheirOutputLinesAndStopInOrder) {
  TempBundle bundle;
  fs::path s = bundle.scratch();
  makeFile(s / "dir/a");
  makeFile(s / "b");
  makeFile(s / "c");
  // The last two entries differ in what stands before the kind. The reader trims the tab, so b is
  // removed; it keeps the blank, so " FDEL=" is an unknown kind, c stays and the entry fails.
  bundle.writeScript(withScratch(
      "[DeleteFiles]\nFDEL=@/dir\nEDEL=@/missing\nFDEL=@/missing2\n\tFDEL=@/b\n FDEL=@/c\n", s));
  bundle.installHelper();
  RecordingDelegate delegate;
  auto remover = DeleteFiles::initWithAuth(Authorization::forRoot());
  remover->setDelegate(&delegate);
  remover->UninstallWaitUntilDone(false);
  // Waits by running the event loop, so that callbacks queued for this thread get delivered; a
  // plain sleep would hold them up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.stopped; }, 30000));
  // Ends the remover before the events are compared, while the delegate it points to is still
  // alive.
  remover.reset();
  // A folder's contents come before the folder, in the order the tool removes them. Item 1 has no
  // file line because its path is missing, which EDEL= accepts. Item 2 fails on its missing path,
  // yet items 3 and 4 still run: a failure decides the stop line and does not cut the run short.
  const std::vector<std::string> expected = {
      "start 5",
      "item 0",
      "file " + (s / "dir/a").string(),
      "file " + (s / "dir").string(),
      "item 1",
      "item 2",
      "item 3",
      "file " + (s / "b").string(),
      "item 4",
      "stop failure",
  };
  EXPECT_EQ(delegate.events, expected);
  EXPECT_TRUE(delegate.allOnMainThread);
  EXPECT_TRUE(fs::exists(s / "c"));
}

// A script that cannot be read is no script without entries: the run fails and removes nothing.
TEST_F(DeleteFilesTest, ARunWithoutEntriesSucceedsOnlyWhenTheScriptWasReadAndStartsOnce) {
  // "start 0" is reported whether the script was empty or unreadable, so the stop line alone tells
  // the two apart.
  const struct {
    const char* name;
    std::function<void(const TempBundle&)> prepare;
    const char* stop;
  } cases[] = {
      {"an empty section",
       [](const TempBundle& b) { b.writeScript("[DeleteFiles]\n[AppInfo]\nQUIT=/x\n"); },
       "stop success"},
      {"no section", [](const TempBundle& b) { b.writeScript("[AppInfo]\n"); }, "stop success"},
      {"no script", [](const TempBundle&) {}, "stop failure"},
      {"a FIFO in the script's place",
       [](const TempBundle& b) {
         // Nothing opens this FIFO for writing, so a reader that waited for a writer would hang
         // here rather than report a failure.
         ASSERT_EQ(::mkfifo((b.resources() / "UninstallInfo.inf").c_str(), 0644), 0);
       },
       "stop failure"},
      {"invalid UTF-8", [](const TempBundle& b) { b.writeScript("[DeleteFiles]\n\xff\n"); },
       "stop failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle bundle;
    bundle.installHelper();
    c.prepare(bundle);
    RecordingDelegate delegate;
    auto remover = DeleteFiles::initWithAuth(Authorization::forRoot());
    remover->setDelegate(&delegate);
    // Three calls must give one start and one stop, whether the later ones ask to wait or not. The
    // first call waits, so the events are complete without an event loop run by the test.
    remover->UninstallWaitUntilDone(true);
    remover->UninstallWaitUntilDone(true);
    remover->UninstallWaitUntilDone(false);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"start 0", c.stop}));
  }
}

// A user's run starts one helper through pkexec for the whole removal. A refused or cancelled
// question removes nothing and leaves the preparation undone; a granted one runs every entry,
// with the preparation first.
TEST_F(DeleteFilesTest, OnePkexecCallForTheWholeRemovalAndARefusalChangesNothing) {
  const struct {
    const char* name;
    std::optional<int> pkexecExit;
    std::vector<std::string> events;  // "@" stands for the scratch folder
  } cases[] = {
      {"granted",
       std::nullopt,
       {"start 3", "prepare-before-start", "item 0", "file @/a", "item 1", "file @/dir/b",
        "file @/dir", "item 2", "stop success"}},
      {"the question dismissed", 126, {"refused 1"}},
      {"not authorized", 127, {"refused 2"}},
      {"pkexec failing otherwise", 1, {"refused 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle bundle;
    bundle.installHelper();
    fs::path s = bundle.scratch();
    makeFile(s / "a");
    makeFile(s / "dir/b");
    bundle.writeScript(withScratch("[DeleteFiles]\nFDEL=@/a\nFDEL=@/dir\nEDEL=@/none\n", s));
    testing::StandInPkexec pkexec(bundle.root() / "pkexec", c.pkexecExit);
    RecordingDelegate delegate;
    // Kept in a variable of its own so that helpersStarted() can still be asked after the remover
    // is gone.
    auto auth = Authorization::throughPkexec();
    auto remover = DeleteFiles::initWithAuth(auth);
    remover->setDelegate(&delegate);
    bool preparedBeforeStart = false;
    remover->setPreparation([&] {
      // Has to be read before the push on the next line, which would leave the list no longer
      // empty.
      preparedBeforeStart = delegate.events.empty();
      delegate.events.push_back("prepare");
    });
    remover->UninstallWaitUntilDone(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.stopped; }, 30000));
    // The stopped flag is set from a callback, when the run itself may still be finishing; this
    // waits for its end before anything is counted.
    remover->waitForRun();
    // The preparation refers to preparedBeforeStart, which was declared after remover and would be
    // destroyed before it; resetting here keeps that order from mattering.
    remover.reset();
    // A copy, because "prepare" is taken out for the comparison while the count further down still
    // needs it in the original.
    std::vector<std::string> events = delegate.events;
    // The preparation comes before the helper reports its start; where exactly is its own.
    std::erase(events, "prepare");
    // "prepare-before-start" is a marker for the reader of the table and not an event, so it is
    // left out here; preparedBeforeStart checks it instead.
    std::vector<std::string> expected;
    for (const std::string& event : c.events)
      if (event != "prepare-before-start") expected.push_back(withScratch(event, s));
    EXPECT_EQ(events, expected);
    bool granted = !c.pkexecExit;
    EXPECT_EQ(preparedBeforeStart, granted);
    EXPECT_EQ(std::count(delegate.events.begin(), delegate.events.end(), "prepare"),
              granted ? 1 : 0);
    // One start for three entries. A refused run counts one as well, since pkexec had to be
    // started to ask.
    EXPECT_EQ(auth->helpersStarted(), 1);
    // One call, recorded as nothing but the helper's path: the entries are not handed over on the
    // command line.
    EXPECT_EQ(pkexec.recordedCalls(), std::vector<std::string>{helperPath()});
    EXPECT_EQ(isThere(s / "a"), !granted);
    EXPECT_EQ(isThere(s / "dir/b"), !granted);
  }
}

// The helper's report is all the unprivileged side knows: a helper that ends before its stop
// line, or that never says it runs, is a failure, never a success.
TEST_F(DeleteFilesTest, AHelperCutShortIsAFailure) {
  const struct {
    const char* name;
    // A shell body that plays the helper: it writes "granted", reads one line as its go, and then
    // reports in the same words the delegate records.
    std::string script;
    // The preparation shows up just where "granted" was written. A helper that ends right after
    // its go still yields "start 0", so a stop does not come without a start. With exit status 3
    // the delegate sees "stop failure" alone, so a reported success has to wait for the exit
    // status.
    std::vector<std::string> events;
  } cases[] = {
      {"ends after its start",
       "echo granted; read go; echo 'start 2'; echo 'item 0'",
       {"prepare", "start 2", "item 0", "stop failure"}},
      {"ends right after its go", "echo granted; read go", {"prepare", "start 0", "stop failure"}},
      {"says success but exits with a failure",
       "echo granted; read go; echo 'start 0'; echo 'stop success'; exit 3",
       {"prepare", "start 0", "stop failure"}},
      {"never says it runs", "echo 'start 0'; echo 'stop success'", {"refused 3"}},
      {"a line it does not know, then success",
       "echo granted; read go; echo 'start 0'; echo 'rm: x'; echo 'stop success'",
       {"prepare", "start 0", "stop success"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle bundle;
    // Takes the real helper's place under its own name in the bundle's bin folder, which is why
    // installHelper() is not called here.
    TempBundle::writeFile(bundle.bundle() / "bin" / kHelperName, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(bundle.bundle() / "bin" / kHelperName, fs::perms::owner_all);
    RecordingDelegate delegate;
    auto remover = DeleteFiles::initWithAuth(Authorization::forRoot());
    remover->setDelegate(&delegate);
    remover->setPreparation(delegate.preparation());
    remover->UninstallWaitUntilDone(true);
    EXPECT_EQ(delegate.events, c.events);
  }
}

// The real remove tool's quoting of awkward names comes back as the names themselves; a name
// with a control character keeps the tool's quoting, so that it stays one line.
TEST_F(DeleteFilesTest, TheRemoveToolsLinesReachTheDelegateAsThePathsItRemoved) {
  TempBundle bundle;
  fs::path dir = bundle.scratch() / "dir";
  // Each name makes the tool quote in a different way: an apostrophe, a blank, UTF-8 letters, a
  // byte that is not valid UTF-8, a backslash and a dollar sign.
  const std::vector<std::string> names = {"it's",     "sp ace",      "\xc3\xa9t\xc3\xa9",
                                          "\xff-raw", "back\\slash", "$dollar"};
  // With its line feeds passed on as they are, the last name would break up into three lines, two
  // of them looking like reports of their own.
  const std::vector<std::string> controlled = {"new\nline", "tab\there",
                                               "x\n:uninstall_failure\n:uninstall_done"};
  // A set, because the order in which a folder's files are removed is not fixed; the one position
  // that matters, the folder's, is checked at the end.
  std::set<std::string> expected = {"file " + dir.string()};
  for (const std::string& name : names) {
    makeFile(dir / name);
    expected.insert("file " + (dir / name).string());
  }
  for (const std::string& name : controlled) makeFile(dir / name);
  RecordingDelegate delegate;
  EntryRemover remover(splitBundlePath(platform::bundlePath()),
                       [&](const std::string& path) { delegate.uninstalWillDeleteFile(path); });
  EXPECT_TRUE(remover.deleteFile("FDEL=" + dir.string()));
  std::vector<std::string> quoted;
  // Must run before the loop that erases from expected; afterwards the plain names would be
  // missing from the set and would count as quoted too.
  for (const std::string& event : delegate.events)
    if (!expected.count(event)) quoted.push_back(event);
  for (const std::string& event : delegate.events) expected.erase(event);
  EXPECT_TRUE(expected.empty()) << "a plain name did not come back as its path";
  ASSERT_EQ(quoted.size(), controlled.size());
  for (const std::string& event : quoted) {
    SCOPED_TRACE(event);
    // rfind with position 0 tests for a prefix. These events carry the tool's whole line, from
    // "removed '" on, and not a path.
    EXPECT_EQ(event.rfind("file removed '" + dir.string() + "/", 0), 0u);
    EXPECT_EQ(event.find_first_of("\n\t"), std::string::npos);
  }
  // The size check above has already made sure that there is a last event.
  EXPECT_EQ(delegate.events.back(), "file " + dir.string()) << "the folder goes last";
}

// The raw bytes a tool would write, and the lines the callback must get from them, in order.
struct PipeCase {
  const char* name;
  std::string output;
  std::vector<std::string> lines;
};

TEST(DeleteFilesReadpipe, LinesAreCutAt2047BytesAndAnUnterminatedLastLineIsLost) {
  // Of 3000 bytes the first 2047 are passed on and the other 953 are dropped up to the line feed.
  // They must not turn up as a line of their own, so the line after it is "/x/next".
  const std::string longLine(3000, 'a');
  const std::string fullLine(2047, 'b');
  const PipeCase cases[] = {
      {"two lines", "/x/one\n/x/two\n", {"/x/one", "/x/two"}},
      {"a last line without a line feed is lost", "/x/one\n/x/two", {"/x/one"}},
      {"only an unterminated line", "/x/one", {}},
      {"a longer line is cut to its first 2047 bytes",
       longLine + "\n/x/next\n",
       {std::string(2047, 'a'), "/x/next"}},
      {"a line of 2047 bytes stays whole", fullLine + "\n", {fullLine}},
      {"empty lines are lines", "\n\n", {"", ""}},
      {"a carriage return is part of the line", "/x\r\n", {"/x\r"}},
      {"the remove tool's form gives the path",
       "removed '/x/a'\nremoved directory '/x'\n",
       {"/x/a", "/x"}},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // All of the output is written before anything reads it. That works because the longest case,
    // 3009 bytes, fits into the pipe; more than the pipe holds would block here for good.
    ASSERT_EQ(::write(fds[1], c.output.data(), c.output.size()),
              static_cast<ssize_t>(c.output.size()));
    ::close(fds[1]);
    RecordingDelegate delegate;
    // No bundle path is needed, since readpipe resolves no entries.
    EntryRemover remover({},
                         [&](const std::string& path) { delegate.uninstalWillDeleteFile(path); });
    // Reads to the end of the data, which comes only because the write end was closed first. The
    // read end is closed by the caller.
    remover.readpipe(fds[0]);
    ::close(fds[0]);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("file " + line);
    EXPECT_EQ(delegate.events, expected);
  }
}

struct LineCase {
  const char* line;
  std::string path;
};

// A quoted name can be several pieces set side by side. 'qt1/'$'\377''bin' is qt1/, the byte with
// octal value 377, and bin. Octal 303 and 251 are the bytes c3 and a9, and \' between two pieces
// is an apostrophe, which makes 'a'\''b' into a'b.
TEST(DeleteFilesReadpipe, TheRemoveToolsQuotingIsUndone) {
  // The forms GNU rm -v writes in the C locale.
  const LineCase cases[] = {
      {"removed '/tmp/a'", "/tmp/a"},
      {"removed directory '/tmp/d'", "/tmp/d"},
      // A control character in the name keeps the line as the tool quoted it.
      {"removed directory 'qt1/nl'$'\\n''x'", "removed directory 'qt1/nl'$'\\n''x'"},
      {"removed 'qt1/'$'\\377''bin'", "qt1/\377bin"},
      {"removed directory 'qt1/'$'\\303\\251'", "qt1/\xc3\xa9"},
      {"removed directory \"qt1/it's\"", "qt1/it's"},
      {"removed 'a'\\''b'", "a'b"},
      {"removed 'sp ace'", "sp ace"},
      {"removed '/x'$'\\t'", "removed '/x'$'\\t'"},
      // Anything else reaches the delegate as it came.
      {"rm: cannot remove '/x': Operation not permitted",
       "rm: cannot remove '/x': Operation not permitted"},
      {"removed 'unterminated", "removed 'unterminated"},
      {"removed '/a' and more", "removed '/a' and more"},
      {"/plain/path", "/plain/path"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // The quoting is undone only if the line is the tool's wording followed by one complete quoted
    // name. A missing end quote or text after the name gives the whole line back unchanged.
    EXPECT_EQ(pathOfRemoveToolLine(c.line), c.path);
  }
}

}  // namespace
}  // namespace penwise::uninstaller
