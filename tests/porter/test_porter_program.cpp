// The porter program run as a process: its standard output, standard error, exit status, the
// stores it leaves, and the applications it starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/file_url.h"
#include "platform/json.h"
#include "platform/shared_login_items.h"
#include "tests/porter/porter_test_support.h"

// Runs the porter executable as a child process and checks what it prints, logs, returns, stores
// and starts. Each test seeds the files under `stores`, calls run() with arguments and a system
// version, and compares the result with header() plus either the usage text, a check's message or
// nothing. The stores are then read back through storedItems() or listedLocations(), depending on
// the version. All state lives in those files, and one fixture serves every row of a table, so the
// table tests clear what an earlier row could leave behind.
extern char** environ;

namespace penwise::porter {
namespace {

using platform::PreferenceValue;
using platform::SharedLoginItemList;
using testing::exists;
using testing::namesIn;
using testing::PorterStores;
using testing::readFile;
using testing::ScopedEnvironment;
using testing::withoutLogPrefixes;
using testing::writeFile;

// Also passed as argv[0], so porter's own log repeats this exact text in its "[0]" line.
const std::string kPorter = PORTER_PROGRAM;
// Expected on standard error, never on standard output, and compared character by character.
const std::string kUsage =
    "porter [adb] path\n"
    " a:add to global login(needs root privilege)\n"
    " d:delete from global login(needs root privilege)\n"
    " p:print global login\n";
const char* const kBoth = "RegisterStartup=1\nDoStart=1\n";
const char* const kRegisterOnly = "RegisterStartup=1\nDoStart=0\n";
const char* const kStartOnly = "RegisterStartup=0\nDoStart=1\n";

struct PorterRun {
  std::string out, err;  // err without the log prefixes
  // Stays -1 when the process could not be started, a value no finished run produces.
  int status = -1;
  std::vector<std::string> launched;  // the programs started, as they saw themselves
};

// What porter logs first on every run.
std::string header(const std::vector<std::string>& args) {
  std::ostringstream text;
  // These are the test process's own ids; the comparison relies on the child inheriting them.
  text << "porter uid:" << ::getuid() << ", euid:" << ::geteuid() << "\nporter args+\n[0]"
       << kPorter << "\n";
  // Arguments count from 1 because [0] is the program: {"a", "/x"} gives "[1]a" and "[2]/x".
  for (size_t i = 0; i < args.size(); ++i) text << "[" << i + 1 << "]" << args[i] << "\n";
  text << "porter argsi\n";
  return text.str();
}

// Gives each test its own stores and a small application whose launches can be counted.
class PorterProgramTest : public ::testing::Test {
 protected:
  // Applications that porter starts outlive it; as their subreaper this process inherits them
  // when porter ends and can tell for certain whether any was started.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void SetUp() override {
    app = stores / "penwise/driver";
    std::string program = app + "/bin/penwise-driver";
    // The script appends the path it was started by, so two launches leave two lines and a wrong
    // path shows up in the comparison.
    writeFile(program, "#!/bin/sh\necho \"$0\" >> '" + stores / "launched.txt" + "'\n");
    // Without the execute permission the script could not be started, and every launch expectation
    // would fail.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // Starts porter, waits for it and for everything it started, then collects the output files into
  // a PorterRun. Launch records are consumed, so each result covers one run only.
  PorterRun run(const std::vector<std::string>& args, std::optional<std::string> version) {
    // Has to precede the spawn, which hands the current environment to the child, and stays in
    // scope until run() returns.
    ScopedEnvironment versionSetting("PENWISE_SYSTEM_VERSION", version);
    std::string outFile = stores / "stdout.txt", errFile = stores / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncation matters because a test may call run() many times with the same two files; a
    // shorter output would otherwise keep the tail of a longer one.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The pointers borrow from kPorter and args, which both outlive the spawn call; the casts only
    // satisfy its parameter type.
    std::vector<char*> argv{const_cast<char*>(kPorter.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so errno is not consulted.
    int failure = posix_spawn(&pid, kPorter.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    PorterRun result;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the default result goes back with status -1.
    if (failure != 0) {
      ADD_FAILURE() << "porter did not start: " << failure;
      return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is mapped above 128, as shells do: signal 6 becomes 134, which cannot pass
    // for success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Whatever porter started is this process's child now; wait until all of them are done.
    while (::waitpid(-1, &status, 0) > 0) {
    }
    // Read only after the wait loop, when no started process can still be writing to these files.
    result.out = readFile(outFile);
    result.err = withoutLogPrefixes(readFile(errFile));
    std::istringstream launched(readFile(stores / "launched.txt"));
    for (std::string line; std::getline(launched, line);) result.launched.push_back(line);
    // Clears the record for the next run; removing a file that does not exist is not an error
    // here.
    std::filesystem::remove(stores / "launched.txt");
    return result;
  }

  void writeOptionFile(const char* text) const {
    writeFile(stores.optionFolder() + "/ZIZodudi_setup_penwise", text);
  }
  // Any entry in the folder counts, whatever its name.
  bool optionFileLeft() const { return !namesIn(stores.optionFolder()).empty(); }

  // Yields nothing when the file does not parse, is not a dictionary or lacks the key, so "no
  // record was written" has a single expected value for all three.
  std::optional<PreferenceValue> storedItems() const {
    std::optional<PreferenceValue> document =
        platform::parseJson(readFile(stores.loginWindowFile()));
    if (!document || document->asDictionary() == nullptr) return std::nullopt;
    const PreferenceValue* items =
        document->asDictionary()->find("AutoLaunchedApplicationDictionary");
    return items != nullptr ? std::optional(*items) : std::nullopt;
  }
  // Builds the whole expected array, so a comparison also catches extra keys, another order or a
  // changed "Hide" value.
  PreferenceValue recordsOf(std::initializer_list<std::string> paths) const {
    platform::PreferenceArray records;
    for (const auto& path : paths)
      records.push_back(platform::PreferenceDictionary{{"Hide", false}, {"Path", path}});
    return records;
  }
  // The resolved locations of the shared list, in order.
  std::vector<std::string> listedLocations() const {
    // value() throws if the list cannot be opened, which fails the test rather than passing as an
    // empty list.
    SharedLoginItemList list = SharedLoginItemList::open(stores.autostartFolder()).value();
    std::vector<std::string> locations;
    // An item that does not resolve still takes its place in the result, so count and order remain
    // comparable.
    for (const auto& item : list.snapshot())
      locations.push_back(list.resolve(item).value_or("<unresolved>"));
    return locations;
  }
  std::string folderUrl(const std::string& path) const {
    return *platform::fileUrlFromPath(path, true);
  }

  PorterStores stores;
  std::string app;
};

// Checks registration, launch and target store together. The 0x1030 and 0x103F rows expect both
// actions whatever the options say; from 0x1049 on, the rows follow the option file, and without
// one neither action happens.
TEST_F(PorterProgramTest, AddObeysTheOptionFileAsEachBandSays) {
  struct Case {
    const char* version;
    const char* options;  // none: no option file
    bool registered, launched;
  };
  const Case cases[] = {
      {"0x1030", nullptr, true, true},     {"0x1030", kRegisterOnly, true, true},
      {"0x1030", kStartOnly, true, true},  {"0x1049", nullptr, false, false},
      {"0x1049", kBoth, true, true},       {"0x1049", kRegisterOnly, true, false},
      {"0x1049", kStartOnly, false, true}, {"0x1050", nullptr, false, false},
      {"0x1050", kBoth, true, true},       {"0x1050", kRegisterOnly, true, false},
      {"0x1050", kStartOnly, false, true}, {"0x103F", "RegisterStartup=0\nDoStart=0\n", true, true},
      {"0x10A1", kStartOnly, false, true}, {"0x10A1", kRegisterOnly, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.version << " options: " << (c.options ? c.options : "none"));
    // Drops the items registered by the previous row from both stores.
    std::filesystem::remove_all(stores.autostartFolder());
    std::filesystem::remove_all(stores / "preferences");
    // Nothing is removed for a row without options: it depends on the previous run having consumed
    // its file, which the optionFileLeft() check below confirms.
    if (c.options != nullptr) writeOptionFile(c.options);

    // The trailing slash is deliberate: the preference record keeps it as given, while the
    // launched path must not contain a double slash.
    PorterRun result = run({"a", app + "/"}, c.version);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The usage text follows registration alone. With 0x1049 and kStartOnly the application is
    // launched and the usage text is still logged.
    EXPECT_EQ(result.err, header({"a", app + "/"}) + (c.registered ? "" : kUsage));
    EXPECT_EQ(result.launched, c.launched ? std::vector<std::string>{app + "/bin/penwise-driver"}
                                          : std::vector<std::string>{});
    EXPECT_FALSE(optionFileLeft());

    // Base 16 accepts the "0x" prefix. 0x1049 falls below the bound and uses the preference file;
    // 0x1050 and 0x10A1 use the shared list.
    bool sharedList = std::stoi(c.version, nullptr, 16) >= 0x1050;
    // This check and the next cover both stores in every row, so an item written to the wrong one
    // is caught.
    EXPECT_EQ(listedLocations(), c.registered && sharedList
                                     ? std::vector<std::string>{folderUrl(app)}
                                     : std::vector<std::string>{});
    EXPECT_EQ(storedItems(),
              c.registered && !sharedList ? std::optional(recordsOf({app + "/"})) : std::nullopt);
  }
}

// Looks inside the entry file that registration leaves in the autostart folder.
TEST_F(PorterProgramTest, AnAddedApplicationStartsFromItsAutostartEntry) {
  writeOptionFile(kRegisterOnly);
  ASSERT_EQ(run({"add", app}, "0x1050").status, 0);
  std::vector<std::string> entries = namesIn(stores.autostartFolder());
  // Must be fatal, since entries[0] is read next.
  ASSERT_EQ(entries.size(), 1u);
  std::string entry = readFile(stores.autostartFolder() + "/" + entries[0]);
  // The newlines on both sides make this match a complete line, not the start of a longer command.
  EXPECT_NE(entry.find("\nExec=" + app + "/bin/penwise-driver\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=driver\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
}

// The table pairs each command with both path checks: an empty path fails the length check, while
// "opt/a" passes it and fails the leading slash check. The 0x1030 row shows that the older band
// checks the path as well.
TEST_F(PorterProgramTest, AnEmptyOrRelativePathEndsWithItsCheckAndKeepsTheOptionFile) {
  struct Case {
    const char* version;
    const char* options;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {"0x1049",
       kBoth,
       {"a", ""},
       "LoginItemAPI:143: failed assertion `CFStringGetLength(absolutePath) > 0'\n"},
      {"0x1049",
       kRegisterOnly,
       {"a", "opt/a"},
       "LoginItemAPI:144: failed assertion `CFStringGetCharacterAtIndex(absolutePath, 0) == "
       "'/''\n"},
      {"0x1030",
       kBoth,
       {"a", "relative"},
       "LoginItemAPI:144: failed assertion `CFStringGetCharacterAtIndex(absolutePath, 0) == "
       "'/''\n"},
      {"0x1049",
       kBoth,
       {"d", ""},
       "LoginItemAPI:216: failed assertion `CFStringGetLength(absolutePath) > 0'\n"},
      {"0x1049",
       kBoth,
       {"d", "opt/a"},
       "LoginItemAPI:217: failed assertion `CFStringGetCharacterAtIndex(absolutePath, 0) == "
       "'/''\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.args[0] << " '" << c.args[1] << "'");
    writeOptionFile(c.options);
    PorterRun result = run(c.args, c.version);
    // Only failure is required; the exact status is left open.
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The check's message must be the last thing logged, with no usage text after it.
    EXPECT_EQ(result.err, header(c.args) + c.line);
    EXPECT_EQ(result.launched, std::vector<std::string>{});
    // The run ended before the step that removes the option file.
    EXPECT_TRUE(optionFileLeft());
    EXPECT_FALSE(exists(stores.loginWindowFile()));
    // The leftover file is cleared by emptying the folder, so the next row sees only its own
    // options.
    std::filesystem::remove_all(stores.optionFolder());
    std::filesystem::create_directories(stores.optionFolder());
  }
}

// The same path and version fail the check above when registration is requested. Here registration
// is declined, so the run ends normally and the option file is consumed.
TEST_F(PorterProgramTest, AnOptionFileThatDeclinesLeavesARelativePathUnchecked) {
  writeOptionFile("RegisterStartup=0\n");
  PorterRun result = run({"a", "opt/a"}, "0x1049");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, header({"a", "opt/a"}) + kUsage);
  EXPECT_FALSE(optionFileLeft());
}

// Seeds one store, deletes a path and compares what remains, in order. The two stores differ for
// an unlisted path: the preference store logs the usage text, the shared list does not.
TEST_F(PorterProgramTest, DeleteInEachStore) {
  // `other` and the application exist on disk, while `gone` is never created; the row with the
  // missing item depends on that difference.
  std::filesystem::create_directories(stores / "other");
  struct Case {
    const char* name;
    const char* version;
    std::string stored;  // preference records; or, from 0x1050, the paths in the shared list
    std::string path;
    bool usage;
    std::vector<std::string> left;
  };
  const std::string other = stores / "other";
  const std::string gone = stores / "gone";
  const Case cases[] = {
      {"a listed record", "0x1049", app + "|" + other, app, false, {other}},
      {"an unlisted record", "0x1049", other, app, true, {other}},
      {"nothing stored", "0x1049", "", app, true, {}},
      {"a listed item", "0x1050", other + "|" + app + "/", app + "/", false, {other}},
      {"an unlisted item", "0x1050", other, app, false, {other}},
      {"a listed item no longer on disk", "0x1050", gone + "|" + other, gone, true, {gone, other}},
      {"an empty path", "0x1050", other, "", true, {other}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(stores.autostartFolder());
    std::filesystem::remove_all(stores / "preferences");
    // Wrapping in a string_view compares the characters; comparing the pointers would not.
    bool sharedList = std::string_view(c.version) == "0x1050";
    std::vector<std::string> paths;
    // Splits at each bar: "A|B" gives "A", restarts at 2, then gives "B" and stops at 4. An empty
    // string gives no paths.
    for (size_t start = 0; start < c.stored.size();) {
      size_t bar = c.stored.find('|', start);
      if (bar == std::string::npos) bar = c.stored.size();
      paths.push_back(c.stored.substr(start, bar - start));
      start = bar + 1;
    }
    // Opened before porter runs and read again afterwards, so snapshot() has to show changes made
    // by another process.
    SharedLoginItemList list = SharedLoginItemList::open(stores.autostartFolder()).value();
    std::string records;
    for (const auto& path : paths) {
      if (sharedList) {
        ASSERT_TRUE(list.insertAtEnd(platform::lastPathComponent(path),
                                     *platform::fileUrlFromPath(path, false), false));
      } else {
        records += (records.empty() ? "" : ", ") + std::string(R"({"Hide": false, "Path": ")") +
                   path + "\"}";
      }
    }
    // With nothing stored no file is written at all, which is why that row skips the comparison at
    // the end.
    if (!sharedList && !c.stored.empty())
      writeFile(stores.loginWindowFile(),
                R"({"AutoLaunchedApplicationDictionary": [)" + records + "]}");

    PorterRun result = run({"d", c.path}, c.version);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, header({"d", c.path}) + (c.usage ? kUsage : ""));
    if (sharedList) {
      std::vector<std::string> left;
      // A moved item keeps its location as it resolved, a folder's with a trailing slash.
      for (const auto& item : list.snapshot()) {
        // Reads the stored location instead of resolving it, so the item that is no longer on disk
        // can still be compared.
        std::string path = *platform::pathFromFileUrl(*item.location);
        if (path.ends_with('/')) path.pop_back();
        left.push_back(path);
      }
      EXPECT_EQ(left, c.left);
    } else if (!c.stored.empty()) {
      std::vector<std::string> left;
      std::optional<PreferenceValue> records = storedItems();
      // Both parts are needed before the loop below dereferences the array.
      ASSERT_TRUE(records && records->asArray());
      for (const auto& record : *records->asArray())
        left.push_back(*record.asDictionary()->find("Path")->asString());
      EXPECT_EQ(left, c.left);
    }
  }
}

// The preference store prints to standard output and the shared list to standard error, so each
// row fixes both streams.
TEST_F(PorterProgramTest, PrintFromEachStore) {
  struct Case {
    const char* name;
    const char* version;
    std::optional<std::string> stored;  // the preference domain file
    bool listed;                        // the application is in the shared list
    std::string out, errAfterHeader;
    int status;
  };
  // The path appears as stored, trailing slash included, while the executable name is the folder's
  // last component without it.
  const std::string record = "\n                  Index: 0\n       Full path to App: " + app +
                             "/\n         Hide on launch: No\n        Executable Name: driver\n";
  // Several rows fill the store that should be ignored: the 0x1049 rows with no records have an
  // item in the shared list, and the last row has a damaged preference file. 4169 is 0x1049 in
  // decimal.
  const Case cases[] = {
      {"empty preference store", "0x1049", std::nullopt, true, "\nThere are no login items.\n", "",
       0},
      {"version in decimal", "4169", std::nullopt, true, "\nThere are no login items.\n", "", 0},
      {"one record", "0x1049",
       R"({"AutoLaunchedApplicationDictionary": [{"Hide": false, "Path": ")" + app + "/\"}]}",
       false, record, "", 0},
      {"damaged preference store", "0x1049", R"({"AutoLaunchedApplicationDictionary": "x"})", false,
       "", "LoginItemAPI:101: failed assertion `false'\n", 1},
      {"shared list", "0x1050", std::nullopt, true, "", "(\n    \"" + app + "/\"\n)\n", 0},
      {"empty shared list", "0x1050", R"({"AutoLaunchedApplicationDictionary": "x"})", false, "",
       "(\n)\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(stores.autostartFolder());
    std::filesystem::remove_all(stores / "preferences");
    if (c.stored) writeFile(stores.loginWindowFile(), *c.stored);
    if (c.listed) {
      // The URL is built without marking a folder, yet the expected listing ends in a slash.
      ASSERT_TRUE(SharedLoginItemList::open(stores.autostartFolder())
                      ->insertAtEnd("driver", *platform::fileUrlFromPath(app, false), false));
    }
    PorterRun result = run({"p"}, c.version);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, header({"p"}) + c.errAfterHeader);
  }
}

// Misuse is not reported through the exit status: each row expects 0, the usage text and untouched
// stores.
TEST_F(PorterProgramTest, AnythingElseLogsTheUsageText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> version;
  };
  // The byte FF occurs in no valid UTF-8 text, and 0x10000 is 65536, one more than 16 bits can
  // hold.
  const Case cases[] = {
      {"no arguments", {}, std::nullopt},
      {"--help", {"--help"}, std::nullopt},
      {"print with a path", {"p", "/x"}, std::nullopt},
      {"add without a path", {"a"}, std::nullopt},
      {"delete without a path", {"d"}, std::nullopt},
      {"an unknown command", {"x", "/y"}, std::nullopt},
      {"an empty command", {"", "/y"}, std::nullopt},
      {"a path that is not UTF-8", {"a", "/opt/\xFF"}, std::nullopt},
      {"a version that is no number", {"p"}, "10.5"},
      {"a version past 16 bits", {"p"}, "0x10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Options that ask for both actions make a wrongly accepted command visible, as it would
    // consume the file and could register or launch.
    writeOptionFile(kBoth);
    PorterRun result = run(c.args, c.version);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, header(c.args) + kUsage);
    EXPECT_EQ(result.launched, std::vector<std::string>{});
    EXPECT_TRUE(optionFileLeft());  // the add steps never ran
    EXPECT_EQ(namesIn(stores.autostartFolder()), std::vector<std::string>{});
  }
}

// Unlike "p", which rejects a path, delete accepts a surplus argument. It still appears in the
// logged argument list.
TEST_F(PorterProgramTest, ArgumentsAfterThePathAreIgnored) {
  ASSERT_TRUE(SharedLoginItemList::open(stores.autostartFolder())
                  ->insertAtEnd("driver", *platform::fileUrlFromPath(app, false), false));
  PorterRun result = run({"delete", app, "extra"}, std::nullopt);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, header({"delete", app, "extra"}));
  EXPECT_EQ(listedLocations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace penwise::porter
