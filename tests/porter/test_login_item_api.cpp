// LoginItemAPI against temporary stores: the preference store's records, the shared list, and
// the numbered checks that end the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/file_url.h"
#include "platform/json.h"
#include "platform/log.h"
#include "porter/login_item_api.h"
#include "tests/porter/porter_test_support.h"

namespace penwise::porter {
namespace {

using platform::PreferenceArray;
using platform::PreferenceDictionary;
using platform::PreferenceValue;
using platform::SharedLoginItemList;
using testing::inodeOf;
using testing::namesIn;
using testing::PorterStores;
using testing::readFile;
using testing::StderrCapture;
using testing::writeFile;

// Runs the login item functions against folders made for the test and then looks at the files
// themselves. The preference tests write the domain file as JSON, call a function and compare its
// result, its output or the stored array; an unchanged inode shows that nothing was written. The
// death tests make each forbidden call in a child process and check its message and that the file
// is as before. The shared list tests work the same way on entry files in the autostart folder.
// PorterStores leads the functions to these folders through the environment, so it has to exist
// before a call that touches a store.
const PreferenceUser kAnyUser = PreferenceUser::anyUser();
// Outside the scope that the numbered checks accept, and without a shared list: the preference
// functions that check the scope end the process for this user, while the shared list functions
// return false or print nothing.
const PreferenceUser kNamedUser = PreferenceUser::namedUser("someone");

// A missing file reads as empty text. No document, a top level that is no dictionary and an absent
// key all give none, so a comparison with an expected array fails instead of reading through a
// null pointer.
std::optional<PreferenceValue> storedItems(const PorterStores& stores) {
  std::optional<PreferenceValue> document = platform::parseJson(readFile(stores.loginWindowFile()));
  if (!document || document->asDictionary() == nullptr) return std::nullopt;
  const PreferenceValue* items = document->asDictionary()->find(kAutoLaunchedApplicationsKey);
  if (items == nullptr) return std::nullopt;
  return *items;
}

// The array's text is pasted in as it stands, so it must be valid JSON by itself. The key is
// spelled out here, while storedItems() looks it up through kAutoLaunchedApplicationsKey; the two
// have to stay equal or the stored array is not found.
void storeItems(const PorterStores& stores, const std::string& arrayJson) {
  writeFile(stores.loginWindowFile(),
            R"({"AutoLaunchedApplicationDictionary": )" + arrayJson + "}");
}

// For expected values. Text that does not parse is reported as a failure of the test, and the
// default value returned then lets the remaining cases run.
PreferenceValue json(const std::string& text) {
  std::optional<PreferenceValue> value = platform::parseJson(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(PreferenceValue());
}

// This predicate is the condition of checks 141, 214, 268, 328, 382 and 425 in the death tests
// below, which use the same named user to make it fail.
TEST(LoginItemScope, OnlyTheCurrentUserAndAnyUserQualify) {
  EXPECT_TRUE(IsCurrentUserOrAllUsers(PreferenceUser::currentUser()));
  EXPECT_TRUE(IsCurrentUserOrAllUsers(PreferenceUser::anyUser()));
  EXPECT_FALSE(IsCurrentUserOrAllUsers(PreferenceUser::namedUser("someone")));
}

// A path counts as present when a record holds it under some key, not just "Path"; a bare string
// in the array does not count. A record that is already there keeps its own "Hide", even if the
// call asks for another value.
TEST(PreferenceLoginItems, AddAppendsARecordUnlessThePathIsThere) {
  struct Case {
    const char* name;
    // None leaves the domain file out altogether, which differs from "[]", a file with an empty
    // array.
    std::optional<std::string> stored;
    bool hide;
    std::string expected;
    // Whether the call replaced the file. The result cannot tell, as AddLoginItem is true in both
    // situations.
    bool written;
  };
  const Case cases[] = {
      {"nothing stored", std::nullopt, false, R"([{"Hide": false, "Path": "/opt/a"}])", true},
      {"empty array", "[]", true, R"([{"Hide": true, "Path": "/opt/a"}])", true},
      {"appends after others' records, keeping their keys",
       R"([{"Path": "/opt/b", "Hide": true, "Extra": 1}])", false,
       R"([{"Path": "/opt/b", "Hide": true, "Extra": 1}, {"Hide": false, "Path": "/opt/a"}])",
       true},
      {"already present", R"([{"Hide": true, "Path": "/opt/a"}])", false,
       R"([{"Hide": true, "Path": "/opt/a"}])", false},
      {"present under another key", R"([{"Other": "/opt/a"}])", false, R"([{"Other": "/opt/a"}])",
       false},
      {"elements that are not records are passed over", R"(["/opt/a", 5])", false,
       R"(["/opt/a", 5, {"Hide": false, "Path": "/opt/a"}])", true},
      {"a longer path is another path", R"([{"Path": "/opt/ab"}])", false,
       R"([{"Path": "/opt/ab"}, {"Hide": false, "Path": "/opt/a"}])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so no records carry over; the environment goes back to its former
    // values at the end of each round.
    PorterStores stores;
    if (c.stored) storeItems(stores, *c.stored);
    // The inode is 0 while there is no file. In the first case it goes from 0 to that of the new
    // file, which counts as written like a replacement does.
    ino_t before = inodeOf(stores.loginWindowFile());
    EXPECT_TRUE(AddLoginItem(kAnyUser, "/opt/a", c.hide));
    EXPECT_EQ(storedItems(stores), json(c.expected));
    EXPECT_EQ(inodeOf(stores.loginWindowFile()) != before, c.written);
  }
}

// Removal is stricter than adding: only a "Path" string equal to the whole argument matches. Of
// "/a", "/b", "/a" the first goes and "/b", "/a" stay in their order, so taking out every
// duplicate needs one call for each.
TEST(PreferenceLoginItems, RemoveTakesOnlyTheFirstRecordOfThePath) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool result;
    // None means that the file must not be written at all; this goes with a false result in the
    // cases below.
    std::optional<std::string> expected;
  };
  // The path is compared as text: "/A", "/a/b" and "/a/" are all different from "/a", so a slash
  // at the end is not dropped before comparing.
  const Case cases[] = {
      {"two records of the same path",
       R"([{"Path": "/a", "Hide": false, "X": 1}, {"Path": "/b"}, {"Path": "/a", "Hide": true}])",
       true, R"([{"Path": "/b"}, {"Path": "/a", "Hide": true}])"},
      {"records without a Path string are passed over",
       R"(["/a", {"Path": 1}, {"Other": "/a"}, {"Path": "/a"}])", true,
       R"(["/a", {"Path": 1}, {"Other": "/a"}])"},
      {"no match", R"([{"Path": "/b"}])", false, std::nullopt},
      {"case matters", R"([{"Path": "/A"}])", false, std::nullopt},
      {"the whole path must match", R"([{"Path": "/a/b"}, {"Path": "/a/"}])", false, std::nullopt},
      {"nothing stored", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PorterStores stores;
    if (c.stored) storeItems(stores, *c.stored);
    // With nothing stored this is 0, so the equality below also shows that a removal without a
    // match creates no file.
    ino_t before = inodeOf(stores.loginWindowFile());
    EXPECT_EQ(RemoveLoginItem(kAnyUser, "/a"), c.result);
    if (c.expected) {
      EXPECT_EQ(storedItems(stores), json(*c.expected));
    } else {
      EXPECT_EQ(inodeOf(stores.loginWindowFile()), before);  // nothing written
    }
  }
}

TEST(PreferenceLoginItems, AWriteThatFailsIsFalse) {
  PorterStores stores;
  // The folder of the domain file cannot be made: a file is in its place.
  writeFile(stores / "preferences/any-user", "");
  // The file cannot be reached, which must count as nothing stored. Were it taken for damaged
  // content, check 101 would end the process before the write could fail.
  EXPECT_FALSE(AddLoginItem(kAnyUser, "/opt/a", false));
  // Writes without looking for a path first, so the failure here comes from the write itself, even
  // for an empty array.
  EXPECT_FALSE(WriteLoginItemsArray(kAnyUser, PreferenceArray{}));
}

TEST(PreferenceLoginItems, PropertiesOfEachRecord) {
  PorterStores stores;
  storeItems(stores, R"([{"Path": "/Applications/Foo.app", "Hide": true},
                         {"Path": "/opt/penwise/driver/", "Hide": false},
                         {"Path": "/x"}, "text", {"Path": 5, "Hide": true}])");
  // Every element of the array counts, also the string and the records that lack a usable
  // property. Indexes are therefore positions in the array and stay the same whatever the elements
  // hold.
  EXPECT_EQ(GetLoginItemCount(kAnyUser), 5);
  struct Case {
    long index;
    int kind;
    std::optional<std::string> expected;
  };
  // A record gives its properties only when it is complete: the one at index 2 has a path, yet
  // asking for that path gives none because "Hide" is missing. The name is the last component of
  // the path, with a slash at the end ignored, so "/opt/penwise/driver/" gives "driver".
  const Case cases[] = {
      {0, kFullPathInfo, "/Applications/Foo.app"},
      {0, kHideInfo, "Yes"},
      {0, kApplicationNameInfo, "Foo.app"},
      {1, kHideInfo, "No"},
      {1, kApplicationNameInfo, "driver"},
      {2, kFullPathInfo, std::nullopt},  // no "Hide"
      {3, kFullPathInfo, std::nullopt},  // not a record
      {4, kHideInfo, std::nullopt},      // "Path" is no string
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "index " << c.index << " kind " << c.kind);
    EXPECT_EQ(CopyLoginItemPropertyAtIndex(kAnyUser, c.kind, c.index), c.expected);
  }
}

TEST(PreferenceLoginItems, CountsNothingWhenNothingIsStored) {
  PorterStores stores;
  EXPECT_EQ(GetLoginItemCount(kAnyUser), 0);
  EXPECT_FALSE(CopyLoginItemsArray(kAnyUser).has_value());
  // Copying the array has no scope check, so a named user simply gets none; GetLoginItemCount
  // would end the process with check 328 for the same user.
  EXPECT_FALSE(CopyLoginItemsArray(kNamedUser).has_value());
}

// "%25s": the label right-aligned in 25 columns.
std::string labelled(const std::string& label, const std::string& text) {
  // The label includes its colon and blank: "Full path to App: " has 18 characters and gets 7
  // blanks in front. A label must not exceed 25 characters, as the unsigned subtraction would wrap
  // round to a huge count.
  return std::string(25 - label.size(), ' ') + label + text + "\n";
}

TEST(PreferenceLoginItems, PrintsEveryRecordOrSaysThereIsNone) {
  const std::string longest(1023 - 4, 'x');  // with "/ok/" and the end, 1024 bytes: it fits
  const std::string tooLong(1024 - 4, 'y');  // one more: its line is left out
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string expected;
  };
  // Each record starts with an empty line and its index, even if it has no property to print. The
  // size limit applies to each property by itself: the path with `tooLong` needs 1025 bytes with
  // its end and loses its line, but the name alone needs 1021 and is still printed.
  const Case cases[] = {
      {"nothing stored", std::nullopt, "\nThere are no login items.\n"},
      {"an empty array", "[]", "\nThere are no login items.\n"},
      {"two records",
       R"([{"Path": "/Applications/Foo.app", "Hide": true}, {"Path": "/opt/b/", "Hide": false}])",
       "\n" + labelled("Index: ", "0") + labelled("Full path to App: ", "/Applications/Foo.app") +
           labelled("Hide on launch: ", "Yes") + labelled("Executable Name: ", "Foo.app") + "\n" +
           labelled("Index: ", "1") + labelled("Full path to App: ", "/opt/b/") +
           labelled("Hide on launch: ", "No") + labelled("Executable Name: ", "b")},
      {"a record without properties", R"([{"Path": "/x"}])", "\n" + labelled("Index: ", "0")},
      {"the buffer's limit",
       R"([{"Path": "/ok/)" + longest + R"(", "Hide": false}, {"Path": "/no/)" + tooLong +
           R"(", "Hide": false}])",
       "\n" + labelled("Index: ", "0") + labelled("Full path to App: ", "/ok/" + longest) +
           labelled("Hide on launch: ", "No") + labelled("Executable Name: ", longest) + "\n" +
           labelled("Index: ", "1") + labelled("Hide on launch: ", "No") +
           labelled("Executable Name: ", tooLong)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PorterStores stores;
    if (c.stored) storeItems(stores, *c.stored);
    // Started after the set-up and just before the call, so that the text compared is that of the
    // listing alone.
    platform::DiagCapture out;
    PrintLoginItems(kAnyUser);
    EXPECT_EQ(out.text(), c.expected);
  }
}

// The conditions in the check messages contain parentheses, "||" and "[...]"-like characters that
// a regular expression would read as operators. With a backslash before each, "f(x)" becomes
// "f\(x\)" and matches itself only.
std::string escapedForRegex(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

TEST(LoginItemChecks, AFailedCheckEndsTheToolWithItsLineAndWritesNothing) {
  // The death tests fork, so the child works on the same temporary stores that the parent then
  // finds unchanged.
  const std::string scope = "IsCurrentUserOrAllUsers(whosePreferences)";
  const std::string index =
      "(loginItemIndex >= 0) && (loginItemIndex < GetLoginItemCount(whosePreferences))";
  const std::string oneRecord = R"([{"Path": "/a", "Hide": false}])";
  struct Case {
    // The number printed in the message. It tells apart checks whose conditions read the same,
    // such as 270 and 383.
    int number;
    std::string condition;
    std::optional<std::string> storedJson;  // the whole domain file
    std::function<void()> action;
  };
  // Gives the text of a whole domain file and writes nothing. The value may be something other
  // than an array, which is what the cases of check 101 need.
  auto withItems = [](const std::string& items) {
    return R"({"AutoLaunchedApplicationDictionary": )" + items + "}";
  };
  // The cases also pin the order of the checks. A named user fails 268 or 382, not 328, so the
  // scope is tested before the count is asked for. An empty path fails 143 before its first
  // character is looked at for 144. With one record, index 1 is the first beyond the end; with
  // nothing stored the count is 0 and even index 0 is out of range.
  const Case cases[] = {
      {101, "false", withItems(R"("not an array")"), [] { CopyLoginItemsArray(kAnyUser); }},
      {101, "false", withItems(R"({"Path": "/a"})"), [] { AddLoginItem(kAnyUser, "/b", false); }},
      {101, "false", "{damaged", [] { RemoveLoginItem(kAnyUser, "/a"); }},
      {101, "false", withItems("5"), [] { PrintLoginItems(kAnyUser); }},
      {141, scope, std::nullopt, [] { AddLoginItem(kNamedUser, "/a", false); }},
      {142, "absolutePath != NULL", std::nullopt,
       [] { AddLoginItem(kAnyUser, std::nullopt, false); }},
      {143, "CFStringGetLength(absolutePath) > 0", withItems(oneRecord),
       [] { AddLoginItem(kAnyUser, "", false); }},
      {144, "CFStringGetCharacterAtIndex(absolutePath, 0) == '/'", withItems(oneRecord),
       [] { AddLoginItem(kAnyUser, "opt/a", false); }},
      {145, "hideOnLaunch != NULL", std::nullopt,
       [] { AddLoginItem(kAnyUser, "/a", std::nullopt); }},
      {214, scope, withItems(oneRecord), [] { RemoveLoginItem(kNamedUser, "/a"); }},
      {215, "absolutePath != NULL", withItems(oneRecord),
       [] { RemoveLoginItem(kAnyUser, std::nullopt); }},
      {216, "CFStringGetLength(absolutePath) > 0", withItems(oneRecord),
       [] { RemoveLoginItem(kAnyUser, ""); }},
      {217, "CFStringGetCharacterAtIndex(absolutePath, 0) == '/'", withItems(oneRecord),
       [] { RemoveLoginItem(kAnyUser, "a"); }},
      {268, scope, withItems(oneRecord),
       [] { CopyLoginItemPropertyAtIndex(kNamedUser, kFullPathInfo, 0); }},
      {269,
       "(propertyType == kApplicationNameInfo) || (propertyType == kHideInfo) || "
       "(propertyType == kFullPathInfo)",
       withItems(oneRecord), [] { CopyLoginItemPropertyAtIndex(kAnyUser, 4, 0); }},
      {270, index, withItems(oneRecord),
       [] { CopyLoginItemPropertyAtIndex(kAnyUser, kFullPathInfo, 1); }},
      {270, index, withItems(oneRecord),
       [] { CopyLoginItemPropertyAtIndex(kAnyUser, kFullPathInfo, -1); }},
      {328, scope, std::nullopt, [] { GetLoginItemCount(kNamedUser); }},
      {382, scope, withItems(oneRecord), [] { PrintLoginItemAtIndex(kNamedUser, 0); }},
      {383, index, withItems(oneRecord), [] { PrintLoginItemAtIndex(kAnyUser, 1); }},
      {383, index, std::nullopt, [] { PrintLoginItemAtIndex(kAnyUser, 0); }},
      {425, scope, withItems(oneRecord), [] { PrintLoginItems(kNamedUser); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "check " << c.number);
    PorterStores stores;
    if (c.storedJson) writeFile(stores.loginWindowFile(), *c.storedJson);
    ino_t before = inodeOf(stores.loginWindowFile());
    std::string line =
        "LoginItemAPI:" + std::to_string(c.number) + ": failed assertion `" + c.condition + "'\n";
    // The action runs in the child only. The anchors at both ends make the one line all that the
    // child may write to standard error, so a second message or a missing line end fails the case.
    EXPECT_EXIT(c.action(), ::testing::ExitedWithCode(kFailedCheckStatus),
                "^" + escapedForRegex(line) + "$");
    // Both sides are 0 in the cases without a file, which shows that the child did not create one.
    EXPECT_EQ(inodeOf(stores.loginWindowFile()), before);
    if (c.storedJson) {
      EXPECT_EQ(readFile(stores.loginWindowFile()), *c.storedJson);
    }
  }
}

// Public, so that the cases' set-up functions can use it.
class SharedListTest : public ::testing::Test {
 public:
  // Opened again at each call, so a test sees what is in the folder now and not what an earlier
  // list object held.
  SharedLoginItemList list() const {
    return SharedLoginItemList::open(stores.autostartFolder()).value();
  }
  // The flag decides whether the URL ends in a slash. Most entries are written without one even
  // for folders, to show that the match uses the resolved location and not the stored text.
  std::string url(const std::string& path, bool isDirectory = false) const {
    return *platform::fileUrlFromPath(path, isDirectory);
  }
  // An application folder that exists, as the driver's does.
  std::string appFolder(const std::string& name) const {
    std::filesystem::create_directories(stores / name);
    return stores / name;
  }
  // An entry written as another program (or an earlier version) may have left it.
  void writeEntry(int sequence, const std::string& name, const std::string& location) const {
    // Ten digits with leading zeros make the order of the file names that of the numbers: 2
    // becomes 0000000002 and sorts before 0000000010. The digits and the closing null take 11 of
    // the 16 bytes.
    char number[16];
    std::snprintf(number, sizeof number, "%010d", sequence);
    std::string text =
        "[Desktop Entry]\nType=Application\nExec=x\nX-Penwise-Location=" + location + "\n";
    // An empty name leaves the line out, so that the item has no display name; itemNames() then
    // shows "-" for it.
    if (!name.empty()) text += "Name=" + name + "\n";
    writeFile(stores.autostartFolder() + "/penwise-login-item-" + number + "-" + "e.desktop", text);
  }
  std::vector<std::string> itemNames() const {
    std::vector<std::string> names;
    for (const auto& item : list().snapshot()) names.push_back(item.displayName.value_or("-"));
    return names;
  }

  PorterStores stores;
};

TEST_F(SharedListTest, AddPutsTheLocationAtTheEnd) {
  std::string driver = appFolder("penwise/driver");
  // The slash at the end must affect neither the name, "driver", nor the location, which is stored
  // without it although the folder exists.
  ASSERT_TRUE(AddLoginItemLeo(kAnyUser, driver + "/", false));
  // Nothing exists at this path: adding does not depend on the application being there.
  ASSERT_TRUE(AddLoginItemLeo(kAnyUser, stores / "tools/my tool", true));
  std::vector<platform::SharedLoginItem> items = list().snapshot();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].displayName, "driver");
  EXPECT_EQ(items[0].location, url(driver));  // made as a file's URL
  EXPECT_FALSE(items[0].hidden);
  EXPECT_EQ(items[1].displayName, "my tool");
  EXPECT_EQ(items[1].location, url(stores / "tools/my tool"));
  EXPECT_TRUE(items[1].hidden);
}

TEST_F(SharedListTest, AddFailsWithoutAListOrAPath) {
  // A user without a shared list gives false here, where the preference functions would end the
  // process.
  EXPECT_FALSE(AddLoginItemLeo(kNamedUser, "/opt/a", false));
  EXPECT_FALSE(AddLoginItemLeo(kAnyUser, "", false));
  writeFile(stores.autostartFolder(), "a file, not a folder");
  EXPECT_FALSE(AddLoginItemLeo(kAnyUser, "/opt/a", false));
  EXPECT_EQ(readFile(stores.autostartFolder()), "a file, not a folder");
}

// When something matches, the other items that resolve and have a name are put at the end again in
// their old order, while the rest keep their places. From B, gone, A, "-", C the removal of A
// leaves gone, "-" and then B, C.
TEST_F(SharedListTest, RemoveTakesEveryMatchAndMovesTheOthersBehindTheUnresolvable) {
  std::string a = appFolder("a"), b = appFolder("b"), c = appFolder("c"), d = appFolder("d");
  struct Case {
    const char* name;
    std::function<void(const SharedListTest&)> setUp;
    std::string path;
    bool isDirectory;
    // True in all these cases, also when nothing matched: it says that the list could be worked
    // on, not that an item went.
    bool result;
    std::vector<std::string> expected;
  };
  // An existing folder resolves to a URL with a slash at the end. So both ways of writing `a`
  // match when the path is given as a folder, and neither would when it is given as a file. An
  // item whose target is gone does not resolve and is kept even if its path is the one asked for.
  const Case cases[] = {
      {"every match goes",
       [&](const SharedListTest& t) {
         t.writeEntry(1, "A", t.url(a));
         t.writeEntry(2, "B", t.url(b));
         t.writeEntry(3, "A again", t.url(a, true));
         t.writeEntry(4, "C", t.url(c));
       },
       a,
       true,
       true,
       {"B", "C"}},
      {"unresolvable items stay in front",
       [&](const SharedListTest& t) {
         t.writeEntry(1, "B", t.url(b));
         t.writeEntry(2, "gone", t.url(t.stores / "gone"));
         t.writeEntry(3, "A", t.url(a));
         t.writeEntry(4, "", t.url(d));  // no name: no record, stays
         t.writeEntry(5, "C", t.url(c));
       },
       a + "/",
       true,
       true,
       {"gone", "-", "B", "C"}},
      {"no match changes nothing",
       [&](const SharedListTest& t) {
         t.writeEntry(1, "B", t.url(b));
         t.writeEntry(2, "gone", t.url(t.stores / "gone"));
         t.writeEntry(3, "C", t.url(c));
       },
       a,
       true,
       true,
       {"B", "gone", "C"}},
      {"a folder is not matched as a file",
       [&](const SharedListTest& t) { t.writeEntry(1, "A", t.url(a)); },
       a,
       false,
       true,
       {"A"}},
      {"an unresolvable match is not removed",
       [&](const SharedListTest& t) { t.writeEntry(1, "gone", t.url(t.stores / "gone")); },
       stores / "gone",
       false,
       true,
       {"gone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stores belong to the fixture and are shared by the cases, so the entries of the last
    // case are cleared here. The application folders lie outside this folder and remain, as the
    // entries need them to resolve.
    std::filesystem::remove_all(stores.autostartFolder());
    c.setUp(*this);
    std::vector<std::string> before = namesIn(stores.autostartFolder());
    EXPECT_EQ(RemoveLoginItemLeo(kAnyUser, c.path, c.isDirectory), c.result);
    EXPECT_EQ(itemNames(), c.expected);
    // As many items as before means that nothing matched. The entry files must then have their old
    // names, since putting an item at the end again would give it a new one.
    if (c.expected.size() == before.size()) {
      EXPECT_EQ(namesIn(stores.autostartFolder()), before);  // no entry rewritten
    }
  }
}

TEST_F(SharedListTest, RemoveFailsWithoutAList) {
  writeEntry(1, "A", url(appFolder("a")));
  EXPECT_FALSE(RemoveLoginItemLeo(kNamedUser, stores / "a", true));
  EXPECT_FALSE(RemoveLoginItemLeo(kAnyUser, "", true));
  EXPECT_EQ(itemNames(), std::vector<std::string>{"A"});
}

TEST_F(SharedListTest, SnapshotRecordsDescribeResolvableNamedItems) {
  std::string a = appFolder("a");
  // Inserted without a slash at the end, while the record expected below has one: the record takes
  // the resolved location, not the stored text.
  ASSERT_TRUE(list().insertAtEnd("A", url(a), true).has_value());
  writeEntry(2, "gone", url(stores / "gone"));
  // The location resolves but there is no name, so this item gives no record, just like the one
  // whose target is gone.
  writeEntry(3, "", url(a));
  std::vector<platform::SharedLoginItem> items = list().snapshot();
  ASSERT_EQ(items.size(), 3u);
  PreferenceDictionary expected{
      {"kDisplayNameKey", "A"},
      {"kAppPathURLKey", url(a, true)},
      {"kPropertiesKey", PreferenceDictionary{{"X-Penwise-Hidden", true}}}};
  EXPECT_EQ(CreateDictionaryFromSharedFileListItemRef(list(), items[0]), expected);
  EXPECT_FALSE(CreateDictionaryFromSharedFileListItemRef(list(), items[1]).has_value());
  EXPECT_FALSE(CreateDictionaryFromSharedFileListItemRef(list(), items[2]).has_value());
}

TEST_F(SharedListTest, PrintListsTheResolvedPathsInOrder) {
  std::string folder = appFolder("app folder");
  writeFile(stores / "a file", "");
  struct Case {
    const char* name;
    std::function<void(const SharedListTest&)> setUp;
    std::string expected;
  };
  // Printing needs only a location that resolves, so the item without a name is listed here
  // although it would give no record. The paths are cut from the URLs and keep their "%20".
  const Case cases[] = {
      {"empty list", [](const SharedListTest&) {}, "(\n)\n"},
      {"folders end in a slash, escapes stay, unresolvable items are left out",
       [&](const SharedListTest& t) {
         t.writeEntry(1, "F", t.url(folder));
         t.writeEntry(2, "gone", t.url(t.stores / "gone"));
         t.writeEntry(3, "", t.url(t.stores / "a file"));
       },
       "(\n    \"" + stores.root() + "/app%20folder/\",\n    \"" + stores.root() +
           "/a%20file\"\n)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(stores.autostartFolder());
    c.setUp(*this);
    StderrCapture err;
    PrintLoginItemsLeo(kAnyUser);
    EXPECT_EQ(err.text(), c.expected);
  }
  StderrCapture err;
  // The entries of the last case are still in the folder. Empty output, without even the
  // parentheses of an empty list, shows that no list was opened for this user.
  PrintLoginItemsLeo(kNamedUser);
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace penwise::porter
