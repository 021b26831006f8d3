// The shared list of global login items on XDG autostart entries, and the file URLs it keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/application_launch.h"
#include "platform/file_url.h"
#include "platform/shared_login_items.h"
#include "tests/porter/porter_test_support.h"

namespace penwise::platform {
namespace {

using testing::namesIn;
using testing::readFile;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::writeFile;

// Writes a small script and sets the owner's execute permission. A file made with writeFile alone
// serves as the counterpart that is not a program.
void makeProgram(const std::string& path) {
  writeFile(path, "#!/bin/sh\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::string> displayNames(const SharedLoginItemList& list) {
  std::vector<std::string> names;
  for (const auto& item : list.snapshot()) names.push_back(item.displayName.value_or("<none>"));
  return names;
}

TEST(FileUrl, SpellsPathsAsUrls) {
  struct Case {
    const char* name;
    std::string path;
    bool isDirectory;
    std::optional<std::string> expected;
  };
  // Escaping works byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9. The isDirectory flag
  // alone decides the trailing slash, whatever the path was given with, except that root keeps its
  // one slash.
  const Case cases[] = {
      {"application folder as a file", "/opt/penwise/driver/", false, "file:///opt/penwise/driver"},
      {"application folder as a folder", "/opt/penwise/driver", true,
       "file:///opt/penwise/driver/"},
      {"doubled trailing slashes", "/opt/x//", true, "file:///opt/x/"},
      {"root as a file", "/", false, "file:///"},
      {"root as a folder", "/", true, "file:///"},
      {"blank, percent and UTF-8", "/a b/100%/caf\xC3\xA9", false,
       "file:///a%20b/100%25/caf%C3%A9"},
      {"characters a URL path cannot hold", "/x#y?z[1]\"<>\\^`{|}", false,
       "file:///x%23y%3Fz%5B1%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"characters it can hold", "/keep-._~!$&'()*+,;=:@", false, "file:///keep-._~!$&'()*+,;=:@"},
      {"empty path", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> url = fileUrlFromPath(c.path, c.isDirectory);
    EXPECT_EQ(url, c.expected);
    // The empty path has no URL, so there is nothing to read back.
    if (!url) continue;
    std::string withoutTrailing = c.path;
    while (withoutTrailing.size() > 1 && withoutTrailing.back() == '/') withoutTrailing.pop_back();
    // Works out the path the URL must give back. "/opt/x//" as a folder is cut to "/opt/x" and
    // gets one slash again; root stays "/" and must not become "//".
    std::string expectedPath =
        withoutTrailing + (c.isDirectory && withoutTrailing != "/" ? "/" : "");
    EXPECT_EQ(pathFromFileUrl(*url), expectedPath);
    EXPECT_EQ(fileUrlPath(*url), url->substr(std::string("file://").size()));
  }
}

TEST(FileUrl, ARelativePathIsTakenFromTheWorkingFolder) {
  TempFolder folder;
  // The working folder belongs to the whole process, so it is remembered here and put back before
  // anything is checked.
  std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  std::optional<std::string> relative = fileUrlFromPath("sub/app", false);
  std::filesystem::current_path(saved);
  EXPECT_EQ(relative, fileUrlFromPath(folder / "sub/app", false));
}

TEST(FileUrl, RefusesWhatIsNoFileUrl) {
  // Covers another scheme, a URL without an absolute path, escapes that are cut short or not
  // hexadecimal, and %00. A decoded zero byte would end the path early in any call that takes a C
  // string.
  const char* cases[] = {"",          "http://host/x", "file://relative", "file:",
                         "file:///%", "file:///a%2",   "file:///a%zz",    "file:///a%00b"};
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(pathFromFileUrl(url).has_value());
  }
}

TEST(FileUrl, LastPathComponent) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Trailing slashes do not count as an empty last component. A path of slashes alone gives "/",
  // and an empty path stays empty.
  const Case cases[] = {{"/Applications/Foo.app/", "Foo.app"},
                        {"/opt/penwise/driver", "driver"},
                        {"/", "/"},
                        {"///", "/"},
                        {"name", "name"},
                        {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.expected);
  }
}

TEST(DesktopEntry, ExecQuotesAsTheDesktopEntryRulesRequire) {
  // Quote when a reserved character is there; inside quotes escape " ` $ \ with a backslash;
  // double every %; then escape the whole value as a string, which doubles each backslash.
  struct Case {
    const char* name;
    const char* program;
    const char* expected;
  };
  // The expected texts are raw strings, so they show the backslashes as they stand in the file.
  // For /opt/a$b, quoting gives \$ and the string step gives \\$. One backslash becomes two and
  // then four. A percent sign is doubled but does not call for quotes by itself. The tab in the
  // program path comes out as the two characters \t.
  const Case cases[] = {
      {"plain", "/usr/bin/penwise-driver", "/usr/bin/penwise-driver"},
      {"blank", "/opt/my app/bin/run", R"("/opt/my app/bin/run")"},
      {"dollar", "/opt/a$b", R"("/opt/a\\$b")"},
      {"backslash", R"(/opt/a\b)", R"("/opt/a\\\\b")"},
      {"double quotes", R"(/opt/say "hi")", R"("/opt/say \\"hi\\"")"},
      {"backticks", "/opt/`x`", R"("/opt/\\`x\\`")"},
      {"percent alone", "/opt/50%", "/opt/50%%"},
      {"percent and blank", "/opt/50% off", R"("/opt/50%% off")"},
      {"single quote", "/opt/it's", R"("/opt/it's")"},
      {"shell characters", "/opt/a;b&c|d<e>f*g?h#i(j)~k", R"("/opt/a;b&c|d<e>f*g?h#i(j)~k")"},
      {"tab", "/opt/tab\there", R"("/opt/tab\there")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktopExecArgument(c.program), c.expected);
  }
}

TEST(ApplicationLaunch, TheProgramOfALocation) {
  TempFolder root;
  makeProgram(root / "tool");
  makeProgram(root / "one/bin/penwise-driver");
  // Lies beside the program without execute permission, so it must not count as a second
  // candidate.
  writeFile(root / "one/bin/README", "not a program");
  writeFile(root / "one/Resources/x", "");
  // Two executables in one bin folder leave no single choice.
  makeProgram(root / "two/bin/a");
  makeProgram(root / "two/bin/b");
  std::filesystem::create_directories(root / "none/Resources");
  struct Case {
    const char* name;
    std::string location;
    std::string expected;
  };
  // The answer differs from the location just where bin holds exactly one program. In the other
  // rows the location comes back unchanged, including its trailing slash: "two/" stays "two/".
  const Case cases[] = {
      {"a file runs itself", root / "tool", root / "tool"},
      {"a folder runs its one program", root / "one/", root / "one/bin/penwise-driver"},
      {"also without the trailing slash", root / "one", root / "one/bin/penwise-driver"},
      {"two programs: no telling which", root / "two/", root / "two/"},
      {"no bin folder", root / "none", root / "none"},
      {"nothing there", root / "missing", root / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(programOfApplication(c.location), c.expected);
  }
}

// Gives each test its own temporary root, since GoogleTest builds a new fixture object for every
// test. The list's folder is root/autostart, and the applications named in the tests lie beside
// it.
class SharedLoginItemListTest : public ::testing::Test {
 protected:
  // The folder need not exist beforehand. If open refuses it, value() throws and the test fails at
  // this point.
  SharedLoginItemList list() { return SharedLoginItemList::open(root / "autostart").value(); }
  // The path must not be empty, because fileUrlFromPath gives no value for that and the result is
  // used unchecked.
  std::string url(const std::string& path, bool isDirectory = false) {
    return *fileUrlFromPath(path, isDirectory);
  }

  TempFolder root;
};

TEST_F(SharedLoginItemListTest, AnEntryIsADesktopEntryThatStartsTheApplication) {
  std::string app = root / "app dir/my app";
  // The path has blanks in both the folder and the file name, so that Exec has to be quoted and
  // the location has to be escaped.
  makeProgram(app);
  SharedLoginItemList items = list();
  std::optional<SharedLoginItem> item = items.insertAtEnd("my app", url(app), false);
  ASSERT_TRUE(item.has_value());
  // The file name is made of the fixed prefix, a ten-digit number and the display name, with the
  // blank turned into an underscore. The Name key inside the entry keeps the blank.
  EXPECT_EQ(namesIn(root / "autostart"),
            std::vector<std::string>{"penwise-login-item-0000000001-my_app.desktop"});
  std::string location = "file://" + root.path() + "/app%20dir/my%20app";
  // The path is stored twice in different spellings: Exec has it in quotes with plain blanks, the
  // location key has it as a URL with %20.
  EXPECT_EQ(readFile(root / "autostart/" + item->entryName),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=my app\n"
            "Exec=\"" +
                app +
                "\"\n"
                "X-Penwise-Location=" +
                location +
                "\n"
                "X-Penwise-Hidden=false\n");
}

TEST_F(SharedLoginItemListTest, KeepsInsertionOrderAndMovesAReinsertedLocation) {
  SharedLoginItemList items = list();
  // These two names sort before and after the list's own entries. Neither may show up in a
  // snapshot or be changed by the insertions and removals below.
  writeFile(root / "autostart/aaa.desktop", "[Desktop Entry]\nName=foreign\n");
  writeFile(root / "autostart/zzz.desktop", "[Desktop Entry]\nName=foreign too\n");
  for (const char* name : {"A", "B", "C"}) {
    std::filesystem::create_directories(root / name);
    ASSERT_TRUE(items.insertAtEnd(name, url(root / name), false).has_value());
  }
  EXPECT_EQ(displayNames(items), (std::vector<std::string>{"A", "B", "C"}));

  // Index 1 is B, as the check above has just shown.
  ASSERT_TRUE(items.remove(items.snapshot()[1]));
  EXPECT_EQ(displayNames(items), (std::vector<std::string>{"A", "C"}));
  // No folder D was created: an insertion does not need the application to exist.
  ASSERT_TRUE(items.insertAtEnd("D", url(root / "D"), false).has_value());
  EXPECT_EQ(displayNames(items), (std::vector<std::string>{"A", "C", "D"}));

  // The same location, spelled as a folder: A moves to the end and takes the new name and
  // hidden property; no second item appears.
  ASSERT_TRUE(items.insertAtEnd("A2", url(root / "A", true), true).has_value());
  std::vector<SharedLoginItem> snapshot = items.snapshot();
  EXPECT_EQ(displayNames(items), (std::vector<std::string>{"C", "D", "A2"}));
  // Index 2 is A2, inserted with hidden set; C at index 0 keeps the value it was given.
  EXPECT_TRUE(snapshot[2].hidden);
  EXPECT_FALSE(snapshot[0].hidden);

  EXPECT_EQ(readFile(root / "autostart/aaa.desktop"), "[Desktop Entry]\nName=foreign\n");
  EXPECT_EQ(readFile(root / "autostart/zzz.desktop"), "[Desktop Entry]\nName=foreign too\n");
  // Two foreign files plus C, D and A2. A sixth file would mean that the old entry of A was left
  // behind.
  EXPECT_EQ(namesIn(root / "autostart").size(), 5u);
}

TEST_F(SharedLoginItemListTest, ResolvesOnlyWhatIsThere) {
  std::filesystem::create_directories(root / "folder app");
  makeProgram(root / "file app");
  // Ends in a hyphen, so that a case's file name, which begins with its number, completes a name
  // the list accepts as its own.
  const std::string prefix = "autostart/penwise-login-item-";
  // Builds an entry in which the location is the part that varies, so the outcome of a row depends
  // on that key alone.
  auto entry = [](const std::string& location) {
    return "[Desktop Entry]\nType=Application\nName=x\nExec=x\nX-Penwise-Location=" + location +
           "\n";
  };
  struct Case {
    const char* name;
    std::string fileName;
    std::string text;
    std::optional<std::string> expected;
  };
  // The first two rows store the opposite spelling of what is on disk: the folder without a slash,
  // the file with one. The expected URLs follow the disk, so the slash is decided when the item is
  // resolved. The damaged entry is built with an explicit length, because its leading zero byte
  // would otherwise end the text at once.
  const Case cases[] = {
      {"a folder ends in a slash", "0000000001-a.desktop", entry(url(root / "folder app")),
       url(root / "folder app", true)},
      {"a file does not", "0000000002-b.desktop", entry(url(root / "file app", true)),
       url(root / "file app")},
      {"a missing file", "0000000003-c.desktop", entry(url(root / "gone")), std::nullopt},
      {"no location", "0000000004-d.desktop", "[Desktop Entry]\nName=x\n", std::nullopt},
      {"location in another group", "0000000005-e.desktop",
       "[Other]\nX-Penwise-Location=" + url(root / "file app") + "\n", std::nullopt},
      {"not a file URL", "0000000006-f.desktop", entry("http://host/file%20app"), std::nullopt},
      {"damaged entry", "0000000007-g.desktop", std::string("\0\xFF\n=\n[", 5), std::nullopt},
  };
  for (const auto& c : cases) writeFile(root / (prefix + c.fileName), c.text);
  // Numbers 8 and 9 sort after the table's entries, so snapshot[i] belongs to cases[i] and these
  // two come last.
  std::filesystem::create_directories(root / (prefix + "0000000008-folder.desktop"));
  // The link points to the first entry, which does resolve. If the list followed links, this item
  // would resolve as well.
  std::filesystem::create_symlink(root / (prefix + "0000000001-a.desktop"),
                                  root / (prefix + "0000000009-link.desktop"));

  SharedLoginItemList items = list();
  std::vector<SharedLoginItem> snapshot = items.snapshot();
  // This has to stop the test on failure, because the indexes used below rely on the size.
  ASSERT_EQ(snapshot.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(items.resolve(snapshot[i]), cases[i].expected);
  }
  // Entries that cannot be read as files (a folder, a link) are items that do not resolve.
  EXPECT_FALSE(items.resolve(snapshot[std::size(cases)]).has_value());
  EXPECT_FALSE(items.resolve(snapshot[std::size(cases) + 1]).has_value());
  // The target of the link has a Name, so a missing name also shows that the link was not read.
  EXPECT_FALSE(snapshot[std::size(cases) + 1].displayName.has_value());
}

TEST_F(SharedLoginItemListTest, NamesComeBackAsTheyWereGiven) {
  // These are names that a plain key=value line could spoil: blanks at the ends, a backslash, and
  // characters that open a group, a comment or a value.
  const char* cases[] = {" leading blank", "trailing blank ", "back\\slash", "caf\xC3\xA9",
                         "=equals",        "[group]",         "#hash",       "   "};
  SharedLoginItemList items = list();
  for (const char* name : cases) {
    SCOPED_TRACE(name);
    // The location is the same for every name, so each insertion replaces the item before it. That
    // is why the snapshot below holds one item each time.
    std::optional<SharedLoginItem> item = items.insertAtEnd(name, url(root / "app"), false);
    ASSERT_TRUE(item.has_value());
    std::vector<SharedLoginItem> snapshot = items.snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].displayName, name);
  }
}

TEST_F(SharedLoginItemListTest, ReadsEntriesWrittenByHand) {
  // Mixes what a person's editor may leave: CRLF line ends, a comment line, blanks around the
  // equals sign and a repeated key, of which the first one counts.
  writeFile(root / "autostart/penwise-login-item-0000000001-x.desktop",
            "# written by hand\r\n"
            "[Desktop Entry]\r\n"
            "Name = \\stwo\\nlines\\\\ \r\n"
            "Name=second Name is ignored\r\n"
            "X-Penwise-Hidden = true\r\n"
            "X-Penwise-Location=" +
                url(root / "x") + "\r\n");
  std::vector<SharedLoginItem> snapshot = list().snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].displayName, " two\nlines\\ ");
  EXPECT_EQ(snapshot[0].location, url(root / "x"));
  EXPECT_TRUE(snapshot[0].hidden);
}

TEST_F(SharedLoginItemListTest, RefusesWhatAnEntryCannotCarry) {
  struct Case {
    const char* name;
    std::string displayName;
    std::string location;
  };
  // A raw line break inside a value would start a new line of the entry; the path row tries to add
  // a hidden key of its own that way. Reading is more lenient than inserting: an escaped line
  // break in a name written by hand is accepted.
  const Case cases[] = {
      {"line break in the name", "a\nb", url(root / "a")},
      {"control character in the name", "a\x01", url(root / "a")},
      {"line break in the path", "a", url(root / "a\nX-Penwise-Hidden=true")},
      {"not a file URL", "a", "/plain/path"},
      {"malformed escape", "a", "file:///a%zz"},
  };
  SharedLoginItemList items = list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(items.insertAtEnd(c.displayName, c.location, false).has_value());
  }
  // A refused insertion must not leave an entry behind, not even one without a name.
  EXPECT_EQ(items.snapshot().size(), 0u);
}

TEST_F(SharedLoginItemListTest, EntryFileNamesStayInTheFolder) {
  SharedLoginItemList items = list();
  ASSERT_TRUE(items.insertAtEnd("../../evil/.. name", url(root / "a"), false).has_value());
  // Slashes and the blank become underscores while the dots stay. Without a slash, ".." is just
  // part of a file name and leads nowhere.
  EXPECT_EQ(namesIn(root / "autostart"),
            std::vector<std::string>{"penwise-login-item-0000000001-.._.._evil_.._name.desktop"});
  // The root still holds nothing but the list's folder, so no file was written above it.
  EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"autostart"}));
  // An item whose entry name is not one of the list's is never removed.
  writeFile(root / "autostart/other.desktop", "[Desktop Entry]\n");
  // The file exists, so the refusal comes from its name, which lacks the list's prefix.
  EXPECT_FALSE(items.remove(SharedLoginItem{"other.desktop", {}, {}, false}));
  // This name has the right prefix and ending, but its slashes would lead out of the folder.
  // Checking the two ends of a name is therefore not enough.
  EXPECT_FALSE(
      items.remove(SharedLoginItem{"penwise-login-item-1/../../x.desktop", {}, {}, false}));
  EXPECT_TRUE(testing::exists(root / "autostart/other.desktop"));
}

TEST_F(SharedLoginItemListTest, OpensOnlyAFolder) {
  writeFile(root / "file", "");
  // An existing path that is not a folder is refused, and so is an empty one.
  EXPECT_FALSE(SharedLoginItemList::open(root / "file").has_value());
  EXPECT_FALSE(SharedLoginItemList::open("").has_value());
  // A folder that does not exist yet is no error: the list is empty and the first insertion works.
  std::optional<SharedLoginItemList> missing = SharedLoginItemList::open(root / "new/autostart");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->snapshot().empty());
  ASSERT_TRUE(missing->insertAtEnd("a", url(root / "a"), false).has_value());
  EXPECT_EQ(missing->snapshot().size(), 1u);
}

TEST(SharedLoginItemFolder, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> setting;
    const char* expected;
  };
  // An empty setting counts as unset, so both fall back to the system-wide folder.
  const Case cases[] = {{"/tmp/autostart", "/tmp/autostart"},
                        {"", "/etc/xdg/autostart"},
                        {std::nullopt, "/etc/xdg/autostart"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<unset>"));
    // Set anew in each pass within one process, so globalFolder must read the variable on each
    // call and not keep its first answer.
    ScopedEnvironment setting("PENWISE_AUTOSTART_DIR", c.setting);
    EXPECT_EQ(SharedLoginItemList::globalFolder(), c.expected);
  }
}

}  // namespace
}  // namespace penwise::platform
