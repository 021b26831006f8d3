// The preference store: its JSON reader and writer, and its domain files per user scope.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json.h"
#include "platform/preferences.h"
#include "tests/porter/porter_test_support.h"

namespace penwise::platform {
namespace {

using testing::inodeOf;
using testing::namesIn;
using testing::readFile;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::writeFile;

// Builds the text form: nested(2) is "[[0]]". The inner value does not count as a level.
std::string nested(int depth, std::string_view inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

// The value that nested(depth) should parse to, built from the inside out: each pass wraps the
// value so far in a new one-element array.
PreferenceValue nestedValue(int depth) {
  PreferenceValue value(0);
  for (int i = 0; i < depth; ++i) value = PreferenceValue(PreferenceArray{value});
  return value;
}

TEST(JsonReader, ReadsWhatTheTextSays) {
  // A Dock tile list: an array of dictionaries of dictionaries, as the uninstaller will read.
  PreferenceDictionary tile{
      {"tile-data",
       PreferenceDictionary{{"file-label", "Penwise Driver"},
                            {"file-data", PreferenceDictionary{{"_CFURLString", "file:///x/"},
                                                               {"_CFURLStringType", 15}}}}},
      {"tile-type", "file-tile"}};
  struct Case {
    const char* name;
    std::string text;
    PreferenceValue expected;
  };
  // Whole numbers stay integers as long as they fit 64 bits. 9223372036854775808 is one past the
  // largest and becomes a fraction instead of wrapping or failing. For the surrogate pair, 0x10000
  // + 0x3D * 0x400 + 0x200 = U+1F600, which is F0 9F 98 80 in UTF-8.
  const Case cases[] = {
      {"dock tiles", R"({"persistent-apps": [{"tile-data": {"file-label": "Penwise Driver",
          "file-data": {"_CFURLString": "file:///x/", "_CFURLStringType": 15}},
          "tile-type": "file-tile"}]})",
       PreferenceDictionary{{"persistent-apps", PreferenceArray{tile}}}},
      {"literals", "[true, false, null]", PreferenceArray{true, false, nullptr}},
      {"blanks everywhere", " \t\r\n[ 1 , 2 ]\n ", PreferenceArray{1, 2}},
      {"empty containers", R"({"a": [], "b": {}})",
       PreferenceDictionary{{"a", PreferenceArray{}}, {"b", PreferenceDictionary{}}}},
      {"simple escapes", R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {"BMP escape", R"("caf\u00e9 \u20AC")", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"raw UTF-8", "\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"largest integer", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"smallest integer", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"integer past 64 bits", "9223372036854775808", 9223372036854775808.0},
      {"negative zero integer", "-0", 0},
      {"fraction", "-12.5", -12.5},
      {"exponent", "1E+3", 1000.0},
      {"fraction and exponent", "2.5e-1", 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::optional<PreferenceValue> value = parseJson(c.text, &error);
    // Stops before the value is dereferenced, and shows the reader's own message.
    ASSERT_TRUE(value.has_value()) << error;
    EXPECT_EQ(*value, c.expected);
  }
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The NUL rows give the length explicitly, since a plain literal would end at the NUL and leave
  // a valid "[1]". Numbers outside the range of a double are refused rather than turned into
  // infinity or zero. The UTF-8 rows are sequences a lax decoder would accept: C0 AF is a two-byte
  // slash, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000.
  const Case cases[] = {
      {"nothing", ""},
      {"blanks only", "  \n"},
      {"unclosed object", R"({"a": 1)"},
      {"unclosed array", "[1, 2"},
      {"trailing comma in array", "[1,]"},
      {"trailing comma in object", R"({"a": 1,})"},
      {"duplicate key", R"({"a": 1, "a": 2})"},
      {"key without quotes", "{a: 1}"},
      {"missing colon", R"({"a" 1})"},
      {"two values", "[1] [2]"},
      {"NUL after the value", std::string("[1]\0", 4)},
      {"NUL alone", std::string(1, '\0')},
      {"byte order mark", "\xEF\xBB\xBF[1]"},
      {"comment", "// note\n{}"},
      {"leading zero", "01"},
      {"bare point", "1."},
      {"point first", ".5"},
      {"plus sign", "+1"},
      {"empty exponent", "1e"},
      {"nan", "NaN"},
      {"overflowing number", "1e400"},
      {"underflowing number", "1e-400"},
      {"truncated literal", "tru"},
      {"single quotes", "'a'"},
      {"control character in a string", std::string("\"a\x01z\"")},
      {"raw line break in a string", "\"a\nb\""},
      {"unknown escape", R"("\x41")"},
      {"short unicode escape", R"("\u12")"},
      {"lone high surrogate", R"("\ud800")"},
      {"high surrogate then text", R"("\ud800abc")"},
      {"lone low surrogate", R"("\udc00")"},
      {"invalid UTF-8", "\"\xC3\x28\""},
      {"overlong UTF-8", "\"\xC0\xAF\""},
      {"UTF-8 surrogate", "\"\xED\xA0\x80\""},
      {"UTF-8 past U+10FFFF", "\"\xF4\x90\x80\x80\""},
      {"truncated UTF-8", "\"\xE2\x82"},
      {"nesting one too deep", nested(kMaxJsonDepth + 1)},
      {"nesting far too deep", std::string(100000, '[')},
      {"objects nested too deep",
       [] {
         std::string text;
         // Counting from 0 up to and including the limit opens one object too many. As many braces
         // close them, so the depth is the only thing wrong with the text.
         for (int i = 0; i <= kMaxJsonDepth; ++i) text += R"({"a":)";
         return text + "1" + std::string(kMaxJsonDepth + 1, '}');
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(parseJson(c.text, &error).has_value());
    // Each refusal must also come with a message.
    EXPECT_FALSE(error.empty());
  }
}

// The counterpart of the "one too deep" row: exactly kMaxJsonDepth levels are still read, so the
// limit is inclusive.
TEST(JsonReader, AcceptsNestingUpToTheLimit) {
  std::optional<PreferenceValue> value = parseJson(nested(kMaxJsonDepth));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, nestedValue(kMaxJsonDepth));
}

TEST(JsonWriter, WhatItWritesReadsBackTheSame) {
  struct Case {
    const char* name;
    PreferenceValue value;
  };
  // The top-level value and the direct elements of an array are also compared by kind below, which
  // is why the fractions stand directly in an array.
  const Case cases[] = {
      {"every kind", PreferenceDictionary{{"s", "text"},
                                          {"t", true},
                                          {"f", false},
                                          {"n", nullptr},
                                          {"i", std::int64_t{-42}},
                                          {"r", 0.1},
                                          {"a", PreferenceArray{1, "two", PreferenceArray{}}},
                                          {"d", PreferenceDictionary{}}}},
      // A whole-numbered fraction must not come back as an integer.
      {"whole-numbered fraction", PreferenceArray{2.0, -0.0, 1e300}},
      {"characters that need escapes", "quote \" backslash \\ slash / \b\f\n\r\t \x01 \x1F \x7F"},
      {"non-ASCII", "\xC3\xA9 \xF0\x9F\x98\x80"},
      {"deepest nesting", nestedValue(kMaxJsonDepth)},
      {"keys keep their order",
       PreferenceDictionary{{"z", 1}, {"a", 2}, {"\xC3\xA9\n", PreferenceDictionary{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> text = writeJson(c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->back(), '\n');
    std::optional<PreferenceValue> back = parseJson(*text);
    ASSERT_TRUE(back.has_value()) << *text;
    EXPECT_EQ(*back, c.value);
    // The index tells which kind of value is held. Comparing it separately catches 2.0 coming back
    // as the integer 2, however equality treats such a pair.
    EXPECT_EQ(back->storage().index(), c.value.storage().index());
    if (const PreferenceArray* array = c.value.asArray()) {
      for (size_t i = 0; i < array->size(); ++i)
        EXPECT_EQ((*back->asArray())[i].storage().index(), (*array)[i].storage().index());
    }
    if (const PreferenceDictionary* dictionary = c.value.asDictionary()) {
      // The dictionaries are walked in step, so each position must hold the same key. The row with
      // "z" before "a" fails if either side sorts its keys.
      auto written = back->asDictionary()->begin();
      for (const auto& entry : *dictionary) EXPECT_EQ((written++)->key, entry.key);
    }
  }
}

// The bytes of the files: a file written once must be written the same by every later version,
// or every upgrade would rewrite the files that others read.
TEST(JsonWriter, WritesTheSameBytesEveryTime) {
  struct Case {
    const char* name;
    PreferenceValue value;
    std::string text;
  };
  // Fractions take the shorter of the fixed and exponent forms, and a tie goes to the fixed one.
  // 100000 has six characters against five in 1e+05, so the exponent wins; 10000 and 1e+04 are
  // equally long, so it stays fixed and then gets ".0" to keep it a fraction. In strings, control
  // characters without a short escape become four lowercase hex digits, while slash, 0x7F and
  // non-ASCII bytes are left as they are.
  const Case cases[] = {
      {"login items",
       PreferenceDictionary{
           {"AutoLaunchedApplicationDictionary",
            PreferenceArray{PreferenceDictionary{{"Hide", false}, {"Path", "/opt/a"}}}},
           {"other", 7}},
       "{\n"
       "  \"AutoLaunchedApplicationDictionary\": [\n"
       "    {\n"
       "      \"Hide\": false,\n"
       "      \"Path\": \"/opt/a\"\n"
       "    }\n"
       "  ],\n"
       "  \"other\": 7\n"
       "}\n"},
      {"empty containers and literals",
       PreferenceArray{PreferenceArray{}, PreferenceDictionary{}, nullptr, true},
       "[\n  [],\n  {},\n  null,\n  true\n]\n"},
      {"keys in the order they were set", PreferenceDictionary{{"z", 1}, {"a", 2}},
       "{\n  \"z\": 1,\n  \"a\": 2\n}\n"},
      {"a lone value", "text", "\"text\"\n"},
      {"integers",
       PreferenceArray{0, -42, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max()},
       "[\n  0,\n  -42,\n  -9223372036854775808,\n  9223372036854775807\n]\n"},
      // The shortest text that reads back the same, fixed or with an exponent, whichever is
      // shorter, and a point where it would otherwise read back as an integer.
      {"fractions",
       PreferenceArray{0.1, 2.0, -0.0, 1e300, 100000.0, 10000.0, 0.0001, 0.001, 1.5e-7,
                       123456789012345678.0, 1e15, -2.5},
       "[\n  0.1,\n  2.0,\n  -0.0,\n  1e+300,\n  1e+05,\n  10000.0,\n  1e-04,\n  0.001,\n"
       "  1.5e-07,\n  123456789012345680.0,\n  1e+15,\n  -2.5\n]\n"},
      {"escapes",
       "quote \" backslash \\ slash / \b\f\n\r\t \x01 \x1F \x7F " + std::string(1, '\0') + " end",
       "\"quote \\\" backslash \\\\ slash / \\b\\f\\n\\r\\t \\u0001 \\u001f \x7F \\u0000 end\"\n"},
      {"non-ASCII as it is", PreferenceDictionary{{"caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
       "{\n  \"caf\xC3\xA9\": \"\xF0\x9F\x98\x80\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is an optional, so a refusal to write also fails this comparison.
    EXPECT_EQ(writeJson(c.value), c.text);
  }
}

TEST(JsonWriter, RefusesWhatJsonCannotCarry) {
  struct Case {
    const char* name;
    PreferenceValue value;
  };
  // JSON has no form for NaN or infinity, and one such value deep inside refuses the whole text.
  // The depth limit is the reader's own: a value of kMaxJsonDepth + 1 levels would give a text
  // that parseJson refuses.
  const Case cases[] = {
      {"not a number", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", PreferenceArray{std::numeric_limits<double>::infinity()}},
      {"invalid UTF-8 value", PreferenceDictionary{{"a", "\xC3\x28"}}},
      {"invalid UTF-8 key", PreferenceDictionary{{"\xFF", 1}}},
      {"deeper than the reader reads", nestedValue(kMaxJsonDepth + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(writeJson(c.value).has_value());
  }
}

class PreferenceStoreTest : public ::testing::Test {
 protected:
  // Two separate folders below the test's own root, so that a value landing in the wrong scope is
  // seen. Neither is created here: a test that writes relies on synchronize to make the folder it
  // needs.
  PreferenceFolders folders() const { return {root / "any", root / "mine"}; }

  // gtest builds a new fixture object for each test, so no test sees another's files.
  TempFolder root;
  const PreferenceUser anyUser = PreferenceUser::anyUser();
  const PreferenceUser currentUser = PreferenceUser::currentUser();
};

TEST_F(PreferenceStoreTest, ASynchronizedValueIsWhatAnotherStoreReads) {
  PreferenceArray items{PreferenceDictionary{{"Hide", false}, {"Path", "/opt/a"}}};
  PreferenceStore writer(folders());
  writer.setValue("AutoLaunchedApplicationDictionary", PreferenceValue(items), "loginwindow",
                  anyUser);
  writer.setValue("other", PreferenceValue(7), "loginwindow", anyUser);
  // Not written before synchronize.
  EXPECT_FALSE(PreferenceStore(folders())
                   .copyValue("AutoLaunchedApplicationDictionary", "loginwindow", anyUser)
                   .has_value());
  // This is the step that creates the folder and the file; until then the values live only in the
  // writer.
  ASSERT_TRUE(writer.synchronize("loginwindow", anyUser));

  EXPECT_EQ(writer.domainFile("loginwindow", anyUser), root / "any/loginwindow.json");
  // The listing also shows that no temporary file stays behind after a successful write.
  EXPECT_EQ(namesIn(root / "any"), std::vector<std::string>{"loginwindow.json"});
  PreferenceStore reader(folders());
  EXPECT_EQ(reader.copyValue("AutoLaunchedApplicationDictionary", "loginwindow", anyUser),
            PreferenceValue(items));
  EXPECT_EQ(reader.copyValue("other", "loginwindow", anyUser), PreferenceValue(7));
  // The scopes are apart.
  EXPECT_FALSE(reader.copyValue("other", "loginwindow", currentUser).has_value());
  // Looking up a value in a scope must not create its folder.
  EXPECT_FALSE(testing::exists(root / "mine"));
}

TEST_F(PreferenceStoreTest, RemovingAKeyKeepsTheOthers) {
  writeFile(root / "mine/com.apple.dock.json",
            R"({"persistent-apps": [{"tile-type": "file-tile"}], "autohide": true})");
  PreferenceStore store(folders());
  // An empty optional removes the key. The change is then written together with the rest of the
  // domain, so "autohide" has to survive although this store never set it.
  store.setValue("persistent-apps", std::nullopt, "com.apple.dock", currentUser);
  ASSERT_TRUE(store.synchronize("com.apple.dock", currentUser));
  EXPECT_EQ(parseJson(readFile(root / "mine/com.apple.dock.json")),
            PreferenceValue(PreferenceDictionary{{"autohide", true}}));
}

TEST_F(PreferenceStoreTest, SynchronizingAnUnchangedDomainSeesOtherWriters) {
  PreferenceStore store(folders());
  // This lookup matters for what follows: it makes the store read the domain while there is no
  // file yet, and that empty state is what it keeps answering from.
  EXPECT_FALSE(store.copyValue("k", "d", anyUser).has_value());
  PreferenceStore other(folders());
  other.setValue("k", PreferenceValue("new"), "d", anyUser);
  ASSERT_TRUE(other.synchronize("d", anyUser));
  EXPECT_FALSE(store.copyValue("k", "d", anyUser).has_value());  // the copy read before
  // Nothing was changed in this store, yet synchronize still has to read the file again. Without
  // that, a long-lived store would keep its first copy and miss what others wrote.
  ASSERT_TRUE(store.synchronize("d", anyUser));
  EXPECT_EQ(store.copyValue("k", "d", anyUser), PreferenceValue("new"));
}

TEST_F(PreferenceStoreTest, ADamagedFileIsNeverWrittenOver) {
  // Being valid JSON is not enough: the top level must be an object, so "[1, 2]" and a lone string
  // count as damaged. So does an existing file with no content, whereas a missing file is simply
  // an empty domain that can be written.
  const char* cases[] = {"not json", "[1, 2]", R"({"a": 1)", "\"text\"", ""};
  for (const char* damaged : cases) {
    SCOPED_TRACE(damaged);
    std::string file = root / "any/loginwindow.json";
    writeFile(file, damaged);
    // A new store for each row, so that nothing read from the previous file is reused.
    PreferenceStore store(folders());
    EXPECT_FALSE(store.isReadable("loginwindow", anyUser));
    EXPECT_FALSE(store.copyValue("a", "loginwindow", anyUser).has_value());
    // Setting a value reports nothing; the refusal comes from synchronize. Writing here would
    // replace the user's damaged but perhaps repairable file with just this one key.
    store.setValue("a", PreferenceValue(2), "loginwindow", anyUser);
    EXPECT_FALSE(store.synchronize("loginwindow", anyUser));
    EXPECT_EQ(readFile(file), damaged);
  }
}

TEST_F(PreferenceStoreTest, RefusesDomainsAndScopesWithoutASafeFile) {
  struct Case {
    const char* name;
    std::string domain;
    PreferenceUser user;
  };
  // A domain becomes a file name, so it may be neither empty, "." or "..", nor contain a slash or
  // a NUL. The length 6 keeps the NUL inside "dock\0x"; file calls that take C strings would stop
  // there and use "dock". A named user is refused with a domain that works elsewhere, because only
  // the any-user and current-user scopes have a folder.
  const Case cases[] = {
      {"empty domain", "", PreferenceUser::anyUser()},
      {"dot", ".", PreferenceUser::anyUser()},
      {"dot dot", "..", PreferenceUser::anyUser()},
      {"climbing out", "../escaped", PreferenceUser::anyUser()},
      {"a path", "sub/domain", PreferenceUser::currentUser()},
      {"a NUL", std::string("dock\0x", 6), PreferenceUser::anyUser()},
      {"a named user", "loginwindow", PreferenceUser::namedUser("someone")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreferenceStore store(folders());
    // An empty path is the sign that there is no file for this pair; the calls after it must then
    // fail quietly without touching the disk.
    EXPECT_EQ(store.domainFile(c.domain, c.user), "");
    EXPECT_FALSE(store.isReadable(c.domain, c.user));
    store.setValue("k", PreferenceValue(1), c.domain, c.user);
    EXPECT_FALSE(store.synchronize(c.domain, c.user));
    EXPECT_FALSE(store.copyValue("k", c.domain, c.user).has_value());
  }
  // Checks the root and not just its two folders: "../escaped" below "any" would land right here.
  EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{});
}

TEST_F(PreferenceStoreTest, AWriteThatFailsSaysSoAndLeavesNoTrace) {
  // A plain file blocks the path where the store needs a folder, so the write cannot even begin.
  writeFile(root / "any", "a file where the folder should be");
  PreferenceStore store(folders());
  store.setValue("k", PreferenceValue(1), "d", anyUser);
  EXPECT_FALSE(store.synchronize("d", anyUser));

  // A folder in place of the domain file: the rename fails, the temporary file goes.
  std::filesystem::create_directories(root / "mine/d.json");
  PreferenceStore mine(folders());
  mine.setValue("k", PreferenceValue(1), "d", currentUser);
  EXPECT_FALSE(mine.synchronize("d", currentUser));
  // Only the folder that the test made is left, so the temporary file was removed after the failed
  // rename.
  EXPECT_EQ(namesIn(root / "mine"), std::vector<std::string>{"d.json"});
}

// A write goes to a new file that is then renamed over the old one. Whoever reads meanwhile gets
// either the old content or the new, never a half-written mix.
TEST_F(PreferenceStoreTest, EveryWriteReplacesTheFileWhole) {
  std::string file = root / "any/d.json";
  PreferenceStore store(folders());
  store.setValue("k", PreferenceValue(1), "d", anyUser);
  ASSERT_TRUE(store.synchronize("d", anyUser));
  // Each inode is compared while the file it belongs to still exists: a removed file's inode may
  // be handed out again at once.
  ino_t first = inodeOf(file);
  store.setValue("k", PreferenceValue(3), "d", anyUser);
  ASSERT_TRUE(store.synchronize("d", anyUser));
  // A file rewritten in place would keep its inode; a different one shows that another file took
  // the name.
  EXPECT_NE(inodeOf(file), first);
  // A link in place of the file is replaced, not followed.
  writeFile(root / "target.json", "{}");
  std::filesystem::remove(file);
  // The same name now leads to a file outside the store's folder. Writing through the link would
  // change target.json, which is why its content is checked afterwards.
  std::filesystem::create_symlink(root / "target.json", file);
  ino_t link = inodeOf(file);
  store.setValue("k", PreferenceValue(2), "d", anyUser);
  ASSERT_TRUE(store.synchronize("d", anyUser));
  EXPECT_NE(inodeOf(file), link);
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(readFile(root / "target.json"), "{}");
  // A store that has read nothing yet must find the value in the new file itself.
  EXPECT_EQ(PreferenceStore(folders()).copyValue("k", "d", anyUser), PreferenceValue(2));
}

TEST(PreferenceFolders, FollowTheEnvironment) {
  struct Case {
    const char* name;
    // An empty optional stands for a variable that is not set, which is a different case from one
    // set to an empty string.
    std::optional<std::string> root, xdgConfigHome, home;
    PreferenceFolders expected;
  };
  // PENWISE_PREFERENCES_ROOT, when not empty, moves both folders and outranks the other variables;
  // an empty one counts as not set. Otherwise the any-user folder is fixed, and the current user's
  // comes from XDG_CONFIG_HOME if that is an absolute path, or else from .config below HOME. So
  // "rel" with home "/h" gives /h/.config/penwise/preferences.
  const Case cases[] = {
      {"test root", "/tmp/r", "/x", "/h", {"/tmp/r/any-user", "/tmp/r/current-user"}},
      {"XDG config home",
       std::nullopt,
       "/x",
       "/h",
       {"/etc/penwise/preferences", "/x/penwise/preferences"}},
      {"relative XDG config home is ignored",
       std::nullopt,
       "rel",
       "/h",
       {"/etc/penwise/preferences", "/h/.config/penwise/preferences"}},
      {"empty test root",
       "",
       std::nullopt,
       "/h",
       {"/etc/penwise/preferences", "/h/.config/penwise/preferences"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These three objects have to live until fromEnvironment has run, so they are named variables
    // and not temporaries. All three variables are set in each row, so that the environment the
    // tests are started from has no say in the result.
    ScopedEnvironment root("PENWISE_PREFERENCES_ROOT", c.root);
    ScopedEnvironment config("XDG_CONFIG_HOME", c.xdgConfigHome);
    ScopedEnvironment home("HOME", c.home);
    PreferenceFolders folders = PreferenceFolders::fromEnvironment();
    EXPECT_EQ(folders.anyUser, c.expected.anyUser);
    EXPECT_EQ(folders.currentUser, c.expected.currentUser);
  }
}

}  // namespace
}  // namespace penwise::platform
