// The installer's option file: its text, which entry is read, and what is removed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "porter/option_check.h"
#include "tests/porter/porter_test_support.h"

namespace penwise::porter {
namespace {

using testing::exists;
using testing::namesIn;
using testing::readFile;
using testing::StderrCapture;
using testing::TempFolder;
using testing::writeFile;

// Checks how the option file's text is parsed, which entry of the option folder is read and which
// entries are removed. The folder tests fill a temporary folder, pass it to an OptionCheck, read
// the options, call removeOptionFile() and compare what is left, along with the messages on
// standard error. Files beside the option folder serve as link targets and must come through
// unchanged. Tests that depend on ownership give entries to this user id, which only root can do,
// and are skipped otherwise.
constexpr uid_t kNobody = 65534;

TEST(OptionText, ReadsTheFirstCharacterAfterTheKey) {
  struct Case {
    const char* name;
    std::string text;
    std::int32_t registerStartup, doStart;
  };
  // The value is the one character after the first "=", if it is a digit, and 0 otherwise:
  // "RegisterStartup=10" gives 1, and "DoStart==1" gives 0 because that character is "=". The key
  // must match exactly, blanks and case included. A line may end in LF, CR or both, and the last
  // line for a key wins.
  const Case cases[] = {
      {"both set", "RegisterStartup=1\nDoStart=1\n", 1, 1},
      {"only the first character counts", "RegisterStartup=10\nDoStart=12\n", 1, 1},
      {"a blank before = is not the key", "RegisterStartup =1\nDoStart=1\n", 0, 1},
      {"a blank before the key", " RegisterStartup=1\n", 0, 0},
      {"text ends right after =", "RegisterStartup=1\nDoStart=", 1, 0},
      {"= right before the line's end", "DoStart=\nRegisterStartup=1", 1, 0},
      {"lines without = are skipped", "# comment\n\nno equals here\nRegisterStartup=1\nDoStart=1",
       1, 1},
      {"CRLF endings", "RegisterStartup=1\r\nDoStart=1\r\n", 1, 1},
      {"CR endings", "RegisterStartup=1\rDoStart=1\r", 1, 1},
      {"later lines override", "DoStart=1\nRegisterStartup=1\nDoStart=0\n", 1, 0},
      {"a letter gives 0", "RegisterStartup=y\nDoStart=x\n", 0, 0},
      {"any digit gives its value", "RegisterStartup=7\nDoStart=9\n", 7, 9},
      {"keys are case-sensitive", "registerstartup=1\nDOSTART=1\n", 0, 0},
      {"the first = splits", "DoStart==1\nRegisterStartup=1=0\n", 1, 0},
      {"other keys are ignored", "Other=1\nDoStartX=1\n", 0, 0},
      {"empty text", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tag_OptionData options = parseOptionText(c.text);
    EXPECT_EQ(options.registerStartup, c.registerStartup);
    EXPECT_EQ(options.doStart, c.doStart);
  }
}

// Public, so that the cases' set-up functions can use it.
class OptionFolderTest : public ::testing::Test {
 public:
  // A level below the temporary folder, so that link targets can lie beside it. The fixture does
  // not create it; each test does.
  std::string folder() const { return root / "options"; }
  std::string entry(const std::string& name) const { return folder() + "/" + name; }

  TempFolder root;
};

TEST_F(OptionFolderTest, ReadsTheOptionFileAndRemovesEveryEntryWithThePrefix) {
  // Outside the option folder: what links point at, which must stay as it is.
  const std::string victimText = "RegisterStartup=7\nDoStart=7\n";
  struct Case {
    const char* name;
    std::function<void(const OptionFolderTest&)> setUp;
    // The entry's name within the option folder. None means that createSettingFilePath() must find
    // nothing to read.
    std::optional<std::string> expectedFile;
    std::int32_t registerStartup, doStart;
    std::vector<std::string> remaining;
    // A part of the message expected while reading; null means that nothing at all may be logged.
    const char* logged;
  };
  // Links are passed over when reading but still removed, so a lone link gives zeros and an empty
  // folder. A folder with the prefix does get chosen as the path, yet it has no text to read and
  // gives zeros too. Had a link been followed, the 7s of its target would show up in the options.
  const Case cases[] = {
      {"no option file",
       [](const OptionFolderTest& t) { writeFile(t.entry("setup.txt"), "RegisterStartup=1\n"); },
       std::nullopt,
       0,
       0,
       {"setup.txt"},
       nullptr},
      {"one option file",
       [](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setup.txt"), "RegisterStartup=1\nDoStart=1\n");
         writeFile(t.entry("other"), "RegisterStartup=0\n");
       },
       "ZIZodudi_setup.txt",
       1,
       1,
       {"other"},
       nullptr},
      {"a link beside a real file",
       [](const OptionFolderTest& t) {
         std::filesystem::create_symlink(t.root / "victim", t.entry("ZIZodudi_setupA"));
         writeFile(t.entry("ZIZodudi_setupB"), "RegisterStartup=3\nDoStart=0\n");
       },
       "ZIZodudi_setupB",
       3,
       0,
       {},
       "ZIZodudi_setupA: it is a symbolic link"},
      {"a link alone",
       [](const OptionFolderTest& t) {
         std::filesystem::create_symlink(t.root / "victim", t.entry("ZIZodudi_setup"));
       },
       std::nullopt,
       0,
       0,
       {},
       "ZIZodudi_setup: it is a symbolic link"},
      {"a link to a folder",
       [](const OptionFolderTest& t) {
         std::filesystem::create_directory_symlink(t.root / "victim folder",
                                                   t.entry("ZIZodudi_setupF"));
       },
       std::nullopt,
       0,
       0,
       {},
       "ZIZodudi_setupF: it is a symbolic link"},
      {"a folder named like an option file, with links inside",
       [](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setupD/inner/file"), "x");
         std::filesystem::create_symlink(t.root / "victim", t.entry("ZIZodudi_setupD/link"));
         std::filesystem::create_directory_symlink(t.root / "victim folder",
                                                   t.entry("ZIZodudi_setupD/inner/dirlink"));
       },
       "ZIZodudi_setupD",
       0,
       0,
       {},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    // Written again for each case, so that a target damaged in one case cannot make the later ones
    // fail as well.
    writeFile(root / "victim", victimText);
    writeFile(root / "victim folder/kept", victimText);
    c.setUp(*this);

    OptionCheck check(folder());
    StderrCapture log;
    std::optional<std::string> path = check.createSettingFilePath();
    tag_OptionData options = check.checkOptionData();
    // Ends the capture, so messages from the removal below are not part of what is compared.
    std::string logged = log.text();
    EXPECT_EQ(path, c.expectedFile ? std::optional(entry(*c.expectedFile)) : std::nullopt);
    EXPECT_EQ(options.registerStartup, c.registerStartup);
    EXPECT_EQ(options.doStart, c.doStart);
    if (c.logged != nullptr)
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    else
      EXPECT_EQ(logged, "");

    check.removeOptionFile();
    EXPECT_EQ(namesIn(folder()), c.remaining);
    // Removal has to take away the links themselves, including those inside a folder, and leave
    // what they point at.
    EXPECT_EQ(readFile(root / "victim"), victimText);
    EXPECT_EQ(readFile(root / "victim folder/kept"), victimText);
  }
}

TEST_F(OptionFolderTest, WithTwoOptionFilesTheFirstListedWinsAndBothGo) {
  std::filesystem::create_directories(folder());
  writeFile(entry("ZIZodudi_setup_1"), "RegisterStartup=1\nDoStart=2\n");
  writeFile(entry("ZIZodudi_setup_2"), "RegisterStartup=3\nDoStart=4\n");
  // The listing's own order decides: look at it as the tool would.
  std::string first;
  // The order of readdir is up to the file system and need not be that of the names, so neither
  // file can be named in advance as the winner. namesIn() would not help, as it sorts.
  DIR* listing = ::opendir(folder().c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* e = ::readdir(listing)) {
    if (std::string_view(e->d_name).starts_with("ZIZodudi_setup")) {
      first = e->d_name;
      break;
    }
  }
  ::closedir(listing);

  OptionCheck check(folder());
  EXPECT_EQ(check.createSettingFilePath(), entry(first));
  tag_OptionData options = check.checkOptionData();
  // The pairs 1, 2 and 3, 4 differ in both values, so options mixed from the two files would be
  // noticed.
  EXPECT_EQ(options.registerStartup, first == "ZIZodudi_setup_1" ? 1 : 3);
  EXPECT_EQ(options.doStart, first == "ZIZodudi_setup_1" ? 2 : 4);
  check.removeOptionFile();
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{});
}

TEST_F(OptionFolderTest, AFileOfAnotherUserIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  std::filesystem::create_directories(folder());
  writeFile(entry("ZIZodudi_setup_foreign"), "RegisterStartup=7\nDoStart=7\n");
  ASSERT_EQ(::chown(entry("ZIZodudi_setup_foreign").c_str(), kNobody, kNobody), 0);
  OptionCheck check(folder());
  {
    // In a block of its own, so that standard error is given back before the second capture
    // starts.
    StderrCapture log;
    EXPECT_FALSE(check.createSettingFilePath().has_value());
    EXPECT_NE(log.text().find("ZIZodudi_setup_foreign: its owner 65534 is neither root"),
              std::string::npos);
  }
  writeFile(entry("ZIZodudi_setup_mine"), "RegisterStartup=2\nDoStart=1\n");
  StderrCapture quiet;
  // The same object found nothing a moment ago. It has to look at the folder again here and choose
  // the new file, whose values are 2 and 1, over the foreign one with its 7s.
  tag_OptionData options = check.checkOptionData();
  EXPECT_EQ(options.registerStartup, 2);
  EXPECT_EQ(options.doStart, 1);
  check.removeOptionFile();
  EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"ZIZodudi_setup_foreign"});
}

// Run as root, porter reads only root's option entries and removes only those: a user's entry
// in the shared folder, or inside one of root's folders, stays that user's. A file larger
// than an option file can be is not read.
TEST_F(OptionFolderTest, OnlyTrustedEntriesAreRemovedAndALargeFileIsNotRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string options = "RegisterStartup=1\nDoStart=1\n";
  auto giveAway = [](const std::string& path) {
    // lchown changes a link itself; chown would follow it and give away the target instead. A
    // failed assertion leaves only this lambda, not the test.
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  };
  struct Case {
    const char* name;
    std::function<void(const OptionFolderTest&)> setUp;
    std::int32_t registerStartup;
    std::vector<std::string> remaining;  // below the folder, in listing order of a walk
    const char* logged;
  };
  // Ownership is judged for each entry: in root's folder "mine" goes, "theirs" stays, and the
  // folder stays because it is not empty. The option text has 28 bytes, so 4068 filler characters
  // make exactly 4096 and one more makes 4097. The filler is a line without "=" and does not
  // affect the options. The file that is too large is not read but is still removed.
  const Case cases[] = {
      {"another user's folder with its files",
       [&](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setupX/theirs"), "x");
         giveAway(t.entry("ZIZodudi_setupX/theirs"));
         giveAway(t.entry("ZIZodudi_setupX"));
       },
       0,
       {"ZIZodudi_setupX", "ZIZodudi_setupX/theirs"},
       "ZIZodudi_setupX in place: its owner 65534"},
      {"another user's link",
       [&](const OptionFolderTest& t) {
         std::filesystem::create_symlink(t.root / "victim", t.entry("ZIZodudi_setupL"));
         giveAway(t.entry("ZIZodudi_setupL"));
       },
       0,
       {"ZIZodudi_setupL"},
       "ZIZodudi_setupL in place"},
      {"another user's file inside root's folder",
       [&](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setupD/mine"), "x");
         writeFile(t.entry("ZIZodudi_setupD/theirs"), "x");
         giveAway(t.entry("ZIZodudi_setupD/theirs"));
       },
       0,
       {"ZIZodudi_setupD", "ZIZodudi_setupD/theirs"},
       "theirs in place"},
      {"a file of exactly the largest size is read",
       [&](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setup"), options + std::string(4096 - options.size(), '#'));
       },
       1,
       {},
       nullptr},
      {"a file one byte larger is not read",
       [&](const OptionFolderTest& t) {
         writeFile(t.entry("ZIZodudi_setup"), options + std::string(4097 - options.size(), '#'));
       },
       0,
       {},
       "ZIZodudi_setup: it is larger than an option file can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    writeFile(root / "victim", "kept");
    c.setUp(*this);
    OptionCheck check(folder());
    // Covers both the reading and the removal, as the expected message comes from one or the other
    // depending on the case.
    StderrCapture log;
    EXPECT_EQ(check.checkOptionData().registerStartup, c.registerStartup);
    check.removeOptionFile();
    std::vector<std::string> remaining;
    // The walk does not enter folders through links. Its order is unspecified, hence the sorting
    // before the comparison.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder()))
      remaining.push_back(e.path().lexically_relative(folder()).string());
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, c.remaining);
    if (c.logged != nullptr) {
      // Asking for the text twice is fine: the first call gives standard error back, and the
      // second just reads the same file again.
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    EXPECT_EQ(readFile(root / "victim"), "kept");
  }
}

TEST(OptionFolder, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> setting;
    const char* expected;
  };
  // An empty setting counts like an unset one and gives the default folder.
  const Case cases[] = {{"/x/options", "/x/options"}, {"", "/tmp"}, {std::nullopt, "/tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<unset>"));
    // Lives for one round and then restores the former value, so the case without a setting does
    // not see the one before it.
    testing::ScopedEnvironment setting("PENWISE_OPTION_DIR", c.setting);
    EXPECT_EQ(OptionCheck::defaultFolder(), c.expected);
  }
}

}  // namespace
}  // namespace penwise::porter
