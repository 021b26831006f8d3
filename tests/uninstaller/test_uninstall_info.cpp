// The uninstall script reader: lines, trimming, sections, keys, decoding and path arguments,
// and the script that ships with the product.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/uninstaller/uninstaller_test_support.h"
#include "uninstaller/uninstall_info.h"

namespace penwise::uninstaller {
namespace {

namespace fs = std::filesystem;
using testing::TempBundle;
using namespace std::string_literals;

// The text of a script, the section asked for, and the body lines expected from it in their order.
struct SectionCase {
  const char* name;
  std::string text;
  const char* section;
  ScriptLines expected;
};

// Trimming takes control and format characters off both ends and stops at a blank. "FDEL=/a "
// followed by two control characters therefore keeps its blank, and " FDEL=/b" keeps the one in
// front. Headers are recognised after trimming, so "[AppInfo] " is no header and stays in the
// section before it.
TEST(UninstallInfo, SectionLinesFollowTheLineTrimAndHeaderRules) {
  // CR LF has to count as one line end: as two, it would add an empty body line, since empty lines
  // are kept. Some literals are split after an escape such as \x8B because the F of FDEL is a hex
  // digit and would be read as part of the escape.
  const SectionCase cases[] = {
      {"a section split in two parts, another section between them",
       "[DeleteFiles]\nFDEL=/a\n[AppInfo]\nQUIT=/q\n[DeleteFiles]\nEDEL=/b\n",
       "DeleteFiles",
       {"FDEL=/a", "EDEL=/b"}},
      {"a lower-case header does not open the section",
       "[deletefiles]\nFDEL=/a\n[DeleteFiles]\nFDEL=/b\n",
       "DeleteFiles",
       {"FDEL=/b"}},
      {"a tab before the entry is trimmed, a blank is not",
       "[DeleteFiles]\n\tFDEL=/a\n FDEL=/b\n",
       "DeleteFiles",
       {"FDEL=/a", " FDEL=/b"}},
      {"blanks at the end stay, control characters go",
       "[DeleteFiles]\nFDEL=/a \x01\x7f\n",
       "DeleteFiles",
       {"FDEL=/a "}},
      {"format characters are trimmed: a byte order mark and a zero-width space",
       "\xEF\xBB\xBF[DeleteFiles]\n\xE2\x80\x8B"
       "FDEL=/a\xE2\x80\x8B\n",
       "DeleteFiles",
       {"FDEL=/a"}},
      {"a header with a trailing blank is a body line of the section before it",
       "[DeleteFiles]\nFDEL=/a\n[AppInfo] \nEDEL=/b\n",
       "DeleteFiles",
       {"FDEL=/a", "[AppInfo] ", "EDEL=/b"}},
      {"empty lines are body lines",
       "[DeleteFiles]\nFDEL=/a\n\n\t\nEDEL=/b",
       "DeleteFiles",
       {"FDEL=/a", "", "", "EDEL=/b"}},
      {"a last line without a terminator",
       "[DeleteFiles]\nFDEL=/a\nFDEL=/b",
       "DeleteFiles",
       {"FDEL=/a", "FDEL=/b"}},
      {"carriage return, CR LF and the Unicode separators end lines",
       "[DeleteFiles]\r\nFDEL=/a\rFDEL=/b\xE2\x80\xA8"
       "FDEL=/c\xE2\x80\xA9"
       "FDEL=/d\r\n",
       "DeleteFiles",
       {"FDEL=/a", "FDEL=/b", "FDEL=/c", "FDEL=/d"}},
      {"lines before the first header belong to no section",
       "FDEL=/a\n[DeleteFiles]\nFDEL=/b",
       "DeleteFiles",
       {"FDEL=/b"}},
      {"names are compared with their blanks", "[ DeleteFiles]\nFDEL=/a\n", "DeleteFiles", {}},
      {"a section without body lines gives none",
       "[DeleteFiles]\n[AppInfo]\nQUIT=/q\n",
       "DeleteFiles",
       {}},
      {"an empty name is a name", "[]\nx\n", "", {"x"}},
  };
  for (const SectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on text in memory, so these cases need no bundle.
    EXPECT_EQ(createDelFilesFromStrings(c.text, c.section), c.expected);
  }
}

// bytes is a std::string so that it can hold zero bytes.
struct FileCase {
  const char* name;
  std::string bytes;
  // False leaves the script out altogether, which is not the same as writing an empty one.
  bool writeFile;
  ScriptLines expected;
};

// The text is cut at the first zero byte and then decoded as a whole. A bad byte before the cut
// loses all the lines, even the good ones ahead of it; a bad byte after the cut does no harm.
TEST(UninstallInfo, TheFileIsReadUpToItsFirstZeroByteAndOnlyAsUtf8) {
  // The s suffix keeps the length of a literal with zero bytes; without it the string would end at
  // the first one and the case would test nothing. The bytes c0 af are a two-byte spelling of 2f,
  // the slash, which UTF-8 does not allow.
  const FileCase cases[] = {
      {"a plain file", "[DeleteFiles]\nFDEL=/a\nEDEL=/b\n", true, {"FDEL=/a", "EDEL=/b"}},
      {"a zero byte ends the text",
       "[DeleteFiles]\nFDEL=/a\nFDEL=/b\0\nFDEL=/c\n"s,
       true,
       {"FDEL=/a", "FDEL=/b"}},
      {"invalid UTF-8 gives no lines", "[DeleteFiles]\nFDEL=/a\xff\nFDEL=/b\n", true, {}},
      {"an overlong form is not UTF-8", "[DeleteFiles]\nFDEL=/\xc0\xaf\n", true, {}},
      {"invalid bytes after a zero byte are never decoded",
       "[DeleteFiles]\nFDEL=/a\n\0\xff"s,
       true,
       {"FDEL=/a"}},
      {"UTF-8 paths are kept",
       "[DeleteFiles]\nFDEL=/tmp/\xc3\xa9t\xc3\xa9\n",
       true,
       {"FDEL=/tmp/\xc3\xa9t\xc3\xa9"}},
      {"no file", "", false, {}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle bundle;
    if (c.writeFile) bundle.writeScript(c.bytes);
    EXPECT_EQ(createDelFiles(), c.expected);
    // The general reader, given the section's name, must agree with the reader made for that
    // section.
    EXPECT_EQ(createDelFilesFromInfoFile("DeleteFiles"), c.expected);
  }
}

// Root removes what the script says, so a script that cannot be read whole, as a regular file,
// is a problem the run reports, not a script without entries.
TEST(UninstallInfo, AScriptThatIsNotAReadableRegularFileOfBoundedSizeIsAProblem) {
  // These are 22 bytes, so the padding below is kMaxScriptBytes less 22 and the sum is exactly the
  // limit. The "#" added in the last case is the one byte too many.
  const std::string plain = "[DeleteFiles]\nFDEL=/a\n";
  // Padded with zero bytes, which end the text: the size counts, not the lines.
  const std::string atTheLimit = plain + std::string(kMaxScriptBytes - plain.size(), '\0');
  const struct {
    const char* name;
    std::function<void(const TempBundle&, const fs::path& script)> prepare;
    ScriptProblem problem;
  } cases[] = {
      {"a plain script", [&](const TempBundle& b, auto&) { b.writeScript(plain); },
       ScriptProblem::kNone},
      {"a link to a plain script",
       [&](const TempBundle& b, const fs::path& script) {
         // A link is judged by what it leads to: one to a regular file is read, while the one to
         // /dev/zero further down is not.
         TempBundle::writeFile(b.root() / "real.inf", plain);
         fs::create_symlink(b.root() / "real.inf", script);
       },
       ScriptProblem::kNone},
      {"a script of exactly the largest size",
       [&](const TempBundle& b, auto&) { b.writeScript(atTheLimit); }, ScriptProblem::kNone},
      {"no script", [](const TempBundle&, auto&) {}, ScriptProblem::kMissing},
      {"no resource folder", [](const TempBundle& b, auto&) { fs::remove_all(b.resources()); },
       ScriptProblem::kMissing},
      {"a folder in its place",
       [](const TempBundle&, const fs::path& script) { fs::create_directory(script); },
       ScriptProblem::kNotAFile},
      {"a link to /dev/zero",
       [](const TempBundle&, const fs::path& script) { fs::create_symlink("/dev/zero", script); },
       ScriptProblem::kNotAFile},
      {"a FIFO without a writer",
       [](const TempBundle&, const fs::path& script) {
         // No writer ever comes, so a reader that waited for one would not return. The answer has
         // to come from what kind of file this is.
         ASSERT_EQ(::mkfifo(script.c_str(), 0644), 0);
       },
       ScriptProblem::kNotAFile},
      {"one invalid UTF-8 byte",
       [&](const TempBundle& b, auto&) { b.writeScript(plain + "\xff\n"); },
       ScriptProblem::kNotUtf8},
      {"one byte over the largest size",
       [&](const TempBundle& b, auto&) { b.writeScript(atTheLimit + "#"); },
       ScriptProblem::kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempBundle bundle;
    // The script's path is handed over as well, so that a case can put something other than a
    // plain file there.
    c.prepare(bundle, bundle.resources() / "UninstallInfo.inf");
    // Starts out filled, to show that the call replaces what is in the vector: a failed read must
    // empty it and a good one must not append to it.
    ScriptLines lines{"left over"};
    // The message reads the script a second time, but only when the check fails, since gtest
    // evaluates it only then.
    EXPECT_EQ(readScriptSection("DeleteFiles", &lines), c.problem)
        << describeScriptProblem(readScriptSection("DeleteFiles", &lines));
    EXPECT_EQ(lines, c.problem == ScriptProblem::kNone ? ScriptLines{"FDEL=/a"} : ScriptLines{});
    // The reader without a reason gives no lines for a script that cannot be read.
    EXPECT_EQ(createDelFiles(), lines);
  }
}

// One bundle whose script is rewritten between the calls: a reader that kept the first text would
// answer "/one" again. The second script has no DeleteFiles section, so that list must be empty
// too.
TEST(UninstallInfo, EachCallReadsTheFileAgainAndAppInfoIsItsOwnSection) {
  TempBundle bundle;
  bundle.writeScript("[AppInfo]\nQUIT=/one\n[DeleteFiles]\nFDEL=/a\n");
  EXPECT_EQ(createAppInfo(), ScriptLines{"QUIT=/one"});
  bundle.writeScript("[AppInfo]\nQUIT=/two\n");
  EXPECT_EQ(createAppInfo(), ScriptLines{"QUIT=/two"});
  EXPECT_TRUE(createDelFiles().empty());
}

// An empty optional means the key was not found, which is different from a key with nothing after
// it: "GLOG=" gives an empty string.
struct KeyCase {
  const char* name;
  ScriptLines lines;
  const char* key;
  std::optional<std::string> expected;
};

// The key is compared as a prefix with its '=' included, so "STOPPED=/x" does not match "STOP=".
// What follows is returned untrimmed: "DOCK= Penwise Driver" without its first five characters is
// " Penwise Driver".
TEST(UninstallInfo, TheFirstLineThatBeginsWithTheKeyGivesTheRestUnchanged) {
  const KeyCase cases[] = {
      {"two QUIT= lines: the first counts", {"QUIT=/first", "QUIT=/second"}, "QUIT=", "/first"},
      {"a blank after DOCK= stays", {"DOCK= Penwise Driver"}, "DOCK=", " Penwise Driver"},
      {"keys are case-sensitive", {"dock=Penwise"}, "DOCK=", std::nullopt},
      {"the whole key with its = must match", {"STOPPED=/x", "STOP /y"}, "STOP=", std::nullopt},
      {"a key in the middle of a line is no key", {" STOP=/x"}, "STOP=", std::nullopt},
      {"an empty value is a value", {"GLOG="}, "GLOG=", ""},
      {"no lines", {}, "STOP=", std::nullopt},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getValueForKey(c.key, c.lines), c.expected);
  }
}

// The bundle is given as text and split, so none of these folders has to exist.
struct PathCase {
  const char* name;
  const char* bundle;
  const char* argument;
  std::optional<std::string> expected;
};

// The bundle's own name is dropped first and then one more folder for each "../". From
// /opt/penwise/uninstaller, "../../x" drops uninstaller, penwise and opt, leaving the top and so
// "/x"; a third "../" has nothing left to stand on and gives no path.
TEST(UninstallInfo, PathArgumentsResolveAgainstTheFolderThatHoldsTheBundle) {
  const PathCase cases[] = {
      {"./x lies next to the bundle", "/opt/penwise/uninstaller", "./x", "/opt/penwise/x"},
      {"../x one folder higher", "/opt/penwise/uninstaller", "../x", "/opt/x"},
      {"../../x two folders higher", "/opt/penwise/uninstaller", "../../x", "/x"},
      {"climbing to the top resolves to no path", "/opt/penwise/uninstaller", "../../../x",
       std::nullopt},
      {"climbing beyond the top resolves to no path", "/opt/penwise/uninstaller",
       "../../../../../x", std::nullopt},
      {"./ then ../ climbs once", "/opt/penwise/uninstaller", "./../x", "/opt/x"},
      {"the mac-style example", "/Applications/Tools/Uninstaller.app", "./Driver.app",
       "/Applications/Tools/Driver.app"},
      {"the mac-style example one higher", "/Applications/Tools/Uninstaller.app", "../Library/X",
       "/Applications/Library/X"},
      {"an absolute path is used unchanged", "/opt/penwise/uninstaller", "/etc/x y", "/etc/x y"},
      {"a bare relative path names no path", "/opt/penwise/uninstaller", "x", std::nullopt},
      {"an option-like argument names no path", "/opt/penwise/uninstaller", "-rf", std::nullopt},
      {"an empty argument names no path", "/opt/penwise/uninstaller", "", std::nullopt},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolveScriptPath(c.argument, splitBundlePath(c.bundle)), c.expected);
  }
  // The empty first part stands for the top folder, so that joining the parts with slashes gives
  // an absolute path again.
  EXPECT_EQ(splitBundlePath("/Applications/Tools/Uninstaller.app"),
            (std::vector<std::string>{"", "Applications", "Tools", "Uninstaller.app"}));
}

// The script that ships: every line means what it is meant to under the reader's rules.
TEST(UninstallInfo, TheShippedScriptHasTheFourKeysAndOnlyWellFormedEntries) {
  // Read from the path the build supplies and not through a bundle, in binary so that the decoder
  // gets the bytes as they are.
  std::ifstream file(PENWISE_SHIPPED_SCRIPT, std::ios::binary);
  ASSERT_TRUE(file) << PENWISE_SHIPPED_SCRIPT;
  std::stringstream bytes;
  bytes << file.rdbuf();
  // Empty when the bytes are not UTF-8, so the check has to stop the test before text is used
  // below.
  std::optional<std::string> text = scriptTextOfBytes(bytes.str());
  ASSERT_TRUE(text) << "the shipped script is UTF-8";

  ScriptLines appInfo = createDelFilesFromStrings(*text, "AppInfo");
  // DOCK= is left out of this loop because its value is a label and not a path.
  for (const char* key : {"STOP=", "QUIT=", "GLOG="}) {
    SCOPED_TRACE(key);
    std::optional<std::string> value = getValueForKey(key, appInfo);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->starts_with("/")) << "compared with a full path: " << *value;
  }
  std::optional<std::string> dock = getValueForKey("DOCK=", appInfo);
  ASSERT_TRUE(dock);
  // The reader keeps blanks, so a stray one in the script would become part of the label.
  EXPECT_EQ(*dock, "Penwise Driver") << "the label has no blank before or after it";

  ScriptLines entries = createDelFilesFromStrings(*text, "DeleteFiles");
  ASSERT_FALSE(entries.empty());
  std::vector<std::string> bundle = splitBundlePath("/opt/penwise/uninstaller");
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    // Four letters and the '='. An empty line or a misspelt header would show up here as an entry
    // and fail the check, which also ends the test before substr(5) could throw on a shorter
    // string.
    std::string kind = entry.substr(0, 5);
    ASSERT_TRUE(kind == "FDEL=" || kind == "SDEL=" || kind == "EDEL=" || kind == "DBDL=");
    std::string argument = entry.substr(5);
    EXPECT_FALSE(argument.empty());
    // A blank at the end of a line is not trimmed and would silently become part of the path.
    EXPECT_EQ(argument.find_first_of(" \t"), std::string::npos);
    // DBDL= carries a package identifier, which is not resolved as a path.
    if (kind != "DBDL=") {
      std::optional<std::string> path = resolveScriptPath(argument, bundle);
      ASSERT_TRUE(path);
      EXPECT_NE(*path, "/");
      // No slash after "/opt/penwise", so that an entry for the product folder itself passes.
      EXPECT_TRUE(path->starts_with("/opt/penwise") || path->starts_with("/usr/"));
    }
  }
  EXPECT_EQ(entries.back(), "DBDL=penwise") << "the package goes once its files are gone";
}

}  // namespace
}  // namespace penwise::uninstaller
