// The settings files: lookup next to the application folder, "hw.txt" and "Product_Def.dat".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/services.h"
#include "platform/bundle.h"
#include "platform/log.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

// The first two diagnosis lines, with the C library's ctime text ("Wed Jun 30 21:49:08 1993\n").
const std::regex kBanner(
    "\nDiagnosis information for Penwise system PenwiseHID_V2\\.2\\.0\\.0_Mac\\.\n"
    "\nCurrent system time: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
    "[0-9]{4}\n\\.");

using Field = double (*)(const EngineSettings&);

// One row drives both sides of the tests: hwText() writes label and value into the file, and
// expectReadUpTo() compares the field with stored. The two differ where reading converts the text,
// as "R" with "3" giving 300 or "R_Mode" with "2a" giving 0x2a.
struct HardwarePair {
  const char* label;
  std::string value;  // as written in the file
  // A double holds every int32_t and float exactly, so whole and real fields can share one
  // EXPECT_EQ without a tolerance.
  double stored;      // what the field holds after reading it
  Field field;        // null for the three discarded values
};

// A complete "hw.txt"; every value differs from the default and from kPrevious.
const HardwarePair kKnownFile[29] = {
    {"R_Start", "210", 210, [](const EngineSettings& s) -> double { return s.rowStart; }},
    {"H", "1240", 1240, [](const EngineSettings& s) -> double { return s.camH; }},
    {"R_Mode", "2a", 0x2a, [](const EngineSettings& s) -> double { return s.rowMode; }},
    {"BuffThr", "90", 90, [](const EngineSettings& s) -> double { return s.BuffThr; }},
    {"R", "3", 300, [](const EngineSettings& s) -> double { return s.bRate; }},
    {"bwuse", "1", 1, [](const EngineSettings& s) -> double { return s.bwuse; }},
    {"maxW", "20", 20, [](const EngineSettings& s) -> double { return s.maxW; }},
    {"PreSet", "2", 2, [](const EngineSettings& s) -> double { return s.presetCam; }},
    {"V", "7", 7, [](const EngineSettings& s) -> double { return s.oem; }},
    {"Side", "1", 1, [](const EngineSettings& s) -> double { return s.Side; }},
    {"CalAlg", "2", 2, [](const EngineSettings& s) -> double { return s.SmpAlg; }},
    {"dL", "5", 5, [](const EngineSettings& s) -> double { return s.dL; }},
    {"dR", "6", 6, [](const EngineSettings& s) -> double { return s.dR; }},
    {"dT", "11", 11, [](const EngineSettings& s) -> double { return s.dT; }},
    {"dB", "8", 8, [](const EngineSettings& s) -> double { return s.dB; }},
    {"maxOn", "4", 200, [](const EngineSettings& s) -> double { return s.maxOn; }},
    {"BeepOn", "0.5", 0.5, [](const EngineSettings& s) -> double { return s.BeepOn; }},
    {"DotOn", "1", 1, [](const EngineSettings& s) -> double { return s.DotOn; }},
    {"spX", "12.5", 12.5, [](const EngineSettings& s) -> double { return s.spareX; }},
    {"spY", "-3.25", -3.25, [](const EngineSettings& s) -> double { return s.spareY; }},
    {"moveThr", "9", 9, [](const EngineSettings& s) -> double { return s.moveThr; }},
    {"Replay", "13", 13, [](const EngineSettings& s) -> double { return s.replaySpeed; }},
    {"VInfo", "1", 1, [](const EngineSettings& s) -> double { return s.VInfo; }},
    {"Bar", "0", 0, [](const EngineSettings& s) -> double { return s.Bar; }},
    {"RSimu", "1", 1, [](const EngineSettings& s) -> double { return s.RSimu; }},
    {"doubleK", "0", 0, [](const EngineSettings& s) -> double { return s.doubleK; }},
    {"Res1", "1", 1, nullptr},
    {"Res2", "2", 2, nullptr},
    {"Res3", "3", 3, nullptr},
};

// The three diagnosis lines of kKnownFile, written out from the line formats by hand.
const char kKnownDiagnosis[] =
    "\nHW info: R_Start=210,H=1240,R_Mode=2a BuffThr=90,Side=1,dL=5 dR=6 dT=11 dB=8 "
    "BeepOn=0.500000, DotOn=1 moveThr=9\n"
    "R=300 bwuse=1 maxW=20 PreSet=2 V=7 Side=1 CalAlg=2 maxOn=200\n"
    "spX=12.500000,spY=-3.250000, VInfo=1, Bar=0\n";

// Has to stay different from each stored value in kKnownFile; otherwise a field that was never
// read would look the same as one that was.
constexpr int32_t kPrevious = -7;

// Every "hw.txt" field set to kPrevious, standing for the values of an earlier read; the
// fields that "hw.txt" doesn't hold carry values of their own.
EngineSettings previousSettings() {
  EngineSettings s;
  // These are the 23 whole-number fields; the three real ones are set below because the list holds
  // int32_t pointers. Together they match the 26 rows of kKnownFile that have a field, so a new
  // row with a field needs its entry here too, or expectReadUpTo() finds the default instead of
  // kPrevious.
  for (int32_t* field :
       {&s.rowStart,    &s.camH,      &s.rowMode, &s.BuffThr, &s.bRate,  &s.bwuse,
        &s.maxW,        &s.presetCam, &s.oem,     &s.Side,    &s.SmpAlg, &s.dL,
        &s.dR,          &s.dT,        &s.dB,      &s.maxOn,   &s.DotOn,  &s.moveThr,
        &s.replaySpeed, &s.VInfo,     &s.Bar,     &s.RSimu,   &s.doubleK})
    *field = kPrevious;
  s.BeepOn = s.spareX = s.spareY = kPrevious;
  // CheckHW() must leave the fields from here on alone. expectOtherFieldsUntouched() builds a
  // second copy of these settings to compare with, so changing a value here needs no change there.
  s.HW_Type = 0x30;
  s.HW_Ver = 1;
  s.TableM = 338;
  s.TableN = 350;
  s.STEP_U = 3;
  s.STEP_V = 2;
  s.refNx = 5;
  return s;
}

// The pairs of kKnownFile, with `pair` (1-based) written as `value` when given.
std::string hwText(int pairCount = 29, int pair = 0, const std::string& value = "") {
  // Pairs count from 1, so the default pair 0 matches no row and the file comes out unchanged. For
  // example, hwText(29, 3, "ff") alters only the value of "R_Mode", and hwText(5) ends after the
  // "R" pair.
  std::string text;
  for (int i = 0; i < pairCount; ++i) {
    text += kKnownFile[i].label;
    text += ' ';
    text += i + 1 == pair ? value : kKnownFile[i].value;
    text += '\n';
  }
  return text;
}

// Fields of pairs before `firstUnread` (1-based) hold the file's values, the others kPrevious.
void expectReadUpTo(int firstUnread) {
  // Expects that gSettings was set to previousSettings() before CheckHW() ran. With 1 nothing may
  // have been read, with 30 everything; the last three rows have no field, so 27 to 30 all check
  // the same thing.
  for (int i = 0; i < 29; ++i) {
    if (kKnownFile[i].field == nullptr) continue;
    SCOPED_TRACE(kKnownFile[i].label);
    // With firstUnread 6, pairs 1 to 5 must hold the file's values, the fifth being 300 for "R",
    // and pair 6 onward must still be -7.
    double expected = i + 1 < firstUnread ? kKnownFile[i].stored : kPrevious;
    EXPECT_EQ(kKnownFile[i].field(gSettings), expected);
  }
}

void expectOtherFieldsUntouched() {
  EngineSettings previous = previousSettings();
  EXPECT_EQ(gSettings.HW_Type, previous.HW_Type);
  EXPECT_EQ(gSettings.HW_Ver, previous.HW_Ver);
  EXPECT_EQ(gSettings.TableM, previous.TableM);
  EXPECT_EQ(gSettings.TableN, previous.TableN);
  EXPECT_EQ(gSettings.STEP_U, previous.STEP_U);
  EXPECT_EQ(gSettings.STEP_V, previous.STEP_V);
  EXPECT_EQ(gSettings.refNx, previous.refNx);
}

// Points a standard descriptor at a file while it lives.
class Redirect {
 public:
  // The duplicate keeps the original target open while dup2 puts the file in its place; without it
  // the destructor would have nothing to go back to.
  Redirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    ::dup2(fileno(file), fd);
    // The descriptor has its own reference to the open file after dup2, so closing the stream
    // doesn't end the redirection.
    std::fclose(file);
  }
  // Putting the saved target back also closes the descriptor's hold on the file. The duplicate is
  // closed last, because dup2 still needs it as its source.
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_, saved_;
};

// The application folder is <folder>/driver, so the settings files lie in <folder>.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and holds
    // the real folder name only after the call.
    std::string pattern = (fs::path(::testing::TempDir()) / "penwise_settings_XXXXXX").string();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to write files
    // with an empty folder name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    fs::create_directory(folder + "/driver");
    ::setenv("PENWISE_BUNDLE_PATH", (folder + "/driver").c_str(), 1);
    // gSettings is global to the process. Starting each test from the defaults keeps values read
    // by an earlier one out of it, and TearDown does the same for the tests that follow.
    gSettings = EngineSettings{};
  }
  void TearDown() override {
    ::unsetenv("PENWISE_BUNDLE_PATH");
    gSettings = EngineSettings{};
    fs::remove_all(folder);
  }

  // Binary mode and an explicit length carry CR, NUL and non-ASCII bytes to the file as given,
  // which the CRLF, PNG and NUL cases need. An earlier file of the same name is replaced. The name
  // may include a subfolder, but that folder must already exist.
  void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string folder;
};

// --- The bundle path and the lookup ---

TEST(BundlePath, AppFolderIsTheParentOfTheExecutablesFolder) {
  // The result is the path with its last two parts removed: ".../driver/bin/penwise-driver" loses
  // the program name and "bin". At the root there is nothing more to remove, so "/" stays, and a
  // bare name without a folder gives an empty string. Linux appends " (deleted)" to the link
  // target of a running program whose file has been removed.
  struct Case {
    const char* executable;
    const char* folder;
  } cases[] = {
      {"/opt/penwise/driver/bin/penwise-driver", "/opt/penwise/driver"},
      {"/opt/penwise/driver/bin/penwise-driver (deleted)", "/opt/penwise/driver"},
      {"/usr/bin/penwise-driver", "/usr"},
      {"/bin/penwise-driver", "/"},
      {"/penwise-driver", "/"},
      {"penwise-driver", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(platform::appFolderOfExecutable(c.executable), c.folder);
  }
}

TEST(BundlePath, EnvironmentOverridesAndOtherwiseTheRunningExecutableDecides) {
  // Works out the expected folder from the running test program itself, so the test doesn't depend
  // on where it was built. An empty variable has to give the same answer as an unset one.
  fs::path executable = fs::read_symlink("/proc/self/exe");
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  } cases[] = {
      {"/tmp/somewhere/driver", "/tmp/somewhere/driver"},
      {"/tmp/somewhere/driver//", "/tmp/somewhere/driver"},
      {"", executable.parent_path().parent_path().string()},
      {nullptr, executable.parent_path().parent_path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // setenv needs a real string, so the null case has to go through unsetenv instead.
    if (c.value == nullptr)
      ::unsetenv("PENWISE_BUNDLE_PATH");
    else
      ::setenv("PENWISE_BUNDLE_PATH", c.value, 1);
    EXPECT_EQ(platform::bundlePath(), c.expected);
  }
  ::unsetenv("PENWISE_BUNDLE_PATH");
}

// Each case starts from a cleaned folder, prepares its own entries and then asks for one name. The
// content "beside" proves which file was opened, since the files that must not be found hold other
// text.
TEST_F(SettingsFiles, LookupOpensOnlyRegularFilesBesideTheAppFolder) {
  struct Case {
    const char* what;
    const char* name;
    std::function<void()> prepare;
    bool opens;
  } cases[] = {
      {"file beside the app folder", "hw.txt", [&] { writeFile("hw.txt", "beside"); }, true},
      {"symbolic link to a file", "hw.txt",
       [&] {
         // A link is judged by what it points to: this one leads to a regular file and so opens,
         // while the folder and the FIFO under the same name do not.
         writeFile("real.txt", "beside");
         fs::create_symlink(folder + "/real.txt", folder + "/hw.txt");
       },
       true},
      {"file inside the app folder only", "hw.txt", [&] { writeFile("driver/hw.txt", "in"); },
       false},
      {"name with a folder", "sub/hw.txt",
       [&] {
         fs::create_directory(folder + "/sub");
         writeFile("sub/hw.txt", "sub");
       },
       false},
      {"parent folder", "..", [] {}, false},
      {"empty name", "", [] {}, false},
      {"folder under the name", "hw.txt", [&] { fs::create_directory(folder + "/hw.txt"); }, false},
      // Opening a FIFO for reading would wait for a writer forever.
      {"FIFO under the name", "hw.txt",
       [&] { ASSERT_EQ(::mkfifo((folder + "/hw.txt").c_str(), 0600), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The "driver" folder stays because PENWISE_BUNDLE_PATH points at it. Its own "hw.txt"
    // therefore has to be removed separately below, or the case that puts a file there would leak
    // into the later ones.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() != "driver") fs::remove_all(entry.path());
    fs::remove(folder + "/driver/hw.txt");
    c.prepare();
    // What comes back is an open file handle rather than a path; null means that the lookup
    // refused the name or found no regular file.
    SettingsFile file = GetFilePath(c.name);
    ASSERT_EQ(file != nullptr, c.opens);
    if (file) {
      char text[16] = {};
      // The file has no newline, so fgets reads up to the end and text holds exactly the six
      // letters and the terminator.
      ASSERT_NE(std::fgets(text, sizeof text, file.get()), nullptr);
      EXPECT_STREQ(text, "beside");
    }
  }
}

TEST_F(SettingsFiles, LookupWritesTheBundlePathToThePlatformLog) {
  std::string logPath = folder + "/stderr.txt";
  {
    // The inner block ends the redirection before the file is read, so that gtest's own messages
    // go to the real standard error again. The file lies in the test's folder and goes with it in
    // TearDown.
    Redirect err(STDERR_FILENO, logPath);
    // No "hw.txt" exists here, so the line has to be logged even when the lookup finds nothing.
    GetFilePath("hw.txt");
  }
  std::ifstream in(logPath);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  std::string expected = "Bundle Path=" + folder + "/driver";
  // Only the tail of the line is compared, which lets the log put a prefix before the message. The
  // length is checked first because the unsigned subtraction below would wrap on a shorter line.
  ASSERT_GE(line.size(), expected.size());
  EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << line;
  EXPECT_FALSE(std::getline(in, line)) << "one line only";
}

// --- "hw.txt" ---

TEST_F(SettingsFiles, WithoutHwTxtOnlyTheBannerIsLoggedAndTheDefaultsHold) {
  platform::DiagCapture log;
  // -1 stands for a missing file. As soon as the file exists the result is 1, even if reading
  // stops at its first pair, as the tests below show.
  EXPECT_EQ(CheckHW(), -1);
  // regex_match has to cover the whole text, so any line after the banner, such as "HW info",
  // would fail here.
  EXPECT_TRUE(std::regex_match(log.text(), kBanner)) << log.text();
  EXPECT_EQ(gSettings.rowStart, 200);
  EXPECT_EQ(gSettings.camH, 1239);
  EXPECT_EQ(gSettings.rowMode, 0x22);
  EXPECT_EQ(gSettings.maxW, 16);
  EXPECT_EQ(gSettings.doubleK, 1);
  EXPECT_EQ(gSettings.RSimu, 0);
  EXPECT_EQ(gSettings.spareX, 0.0f);
  EXPECT_EQ(gSettings.spareY, 0.0f);
}

// Reads the file once, removes it and reads again: the second call must neither restore the
// defaults nor bring back kPrevious.
TEST_F(SettingsFiles, AFileThatHasGoneLeavesTheLastReadValues) {
  writeFile("hw.txt", hwText());
  gSettings = previousSettings();
  ASSERT_EQ(CheckHW(), 1);
  fs::remove(folder + "/hw.txt");
  EXPECT_EQ(CheckHW(), -1);
  expectReadUpTo(30);
}

TEST_F(SettingsFiles, KnownFileGivesEveryFieldAndTheExactDiagnosis) {
  writeFile("hw.txt", hwText());
  gSettings = previousSettings();
  platform::DiagCapture log;
  EXPECT_EQ(CheckHW(), 1);
  expectReadUpTo(30);
  expectOtherFieldsUntouched();

  std::string text = log.text();
  // The banner contains the current time and can only be matched by pattern. Everything from here
  // on is fixed, so the text is split at this point and the rest compared character by character.
  size_t info = text.find("\nHW info:");
  ASSERT_NE(info, std::string::npos) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, info), kBanner)) << text;
  EXPECT_EQ(text.substr(info), kKnownDiagnosis);
}

TEST_F(SettingsFiles, OnlyTheOrderOfThePairsMatters) {
  // Writes all 29 values of kKnownFile with the given labels and separators, so that the same
  // expectations hold for each layout.
  auto layout = [](const char* const* labels, const char* between, const char* lineEnd) {
    std::string text;
    for (int i = 0; i < 29; ++i)
      text += std::string(labels[i]) + between + kKnownFile[i].value + lineEnd;
    return text;
  };
  // The reader skips whatever word stands in a label's place, even a number or non-ASCII bytes.
  // None of these labels may contain a blank, since that would make two words of one and shift
  // every later pair.
  const char* other[29] = {"a",  "b",  "c",  "Zeile", "x_y",     "label-with-dashes",
                           "7",  "8",  "9",  "10",    "11",      "12",
                           "13", "14", "15", "16",    "17",      "18",
                           "19", "20", "21", "22",    "23",      "24",
                           "25", "26", "27", "28",    "\xc3\xa9"};
  const char* same[29];
  for (int i = 0; i < 29; ++i) same[i] = kKnownFile[i].label;
  std::string unterminated = layout(same, "\n", "\n");
  // Removes the final newline, so the last value ends with the file itself.
  unterminated.pop_back();
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"other labels", layout(other, " ", "\n")},
      {"CRLF line ends", layout(same, " ", "\r\n")},
      {"one line, tabs and runs of blanks", layout(same, "\t \t", "   ")},
      {"labels and values on lines of their own, no newline at the end", unterminated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("hw.txt", c.text);
    gSettings = previousSettings();
    EXPECT_EQ(CheckHW(), 1);
    expectReadUpTo(30);
  }
}

// A value that doesn't fit its form stops the reading: its own field and all later ones keep their
// old values, while the earlier ones stay read. The limits of the scaled pairs follow from
// 2147483647: 21474836 × 100 = 2147483600 still fits, 21474837 × 100 = 2147483700 does not;
// likewise 42949672 × 50 fits and 42949673 × 50 = 2147483650 is too large.
TEST_F(SettingsFiles, ValuesAreTakenInTheirFormOrReadingStopsThere) {
  struct Case {
    // The position in kKnownFile, counted from 1, picks the form under test: 3 is hexadecimal, 5
    // and 16 are scaled, 17, 19 and 20 are real, and 28 is one of the discarded values.
    int pair;
    std::string value;
    bool taken;
    // Looked at only when the value is taken; the refused cases carry 0 as a filler.
    double stored;
  } cases[] = {
      // Hexadecimal, with or without 0x.
      {3, "22", true, 0x22},
      {3, "0x1F", true, 0x1F},
      {3, "0X1f", true, 0x1F},
      {3, "ff", true, 0xFF},
      {3, "7FFFFFFF", true, 2147483647},
      {3, "80000000", false, 0},
      {3, "FFFFFFFF", false, 0},
      {3, "0x", false, 0},
      {3, "0xg1", false, 0},
      {3, "22h", false, 0},
      // Decimal.
      {1, "-5", true, -5},
      {1, "+7", true, 7},
      {1, "2147483647", true, 2147483647},
      {1, "-2147483648", true, -2147483648.0},
      {1, "2147483648", false, 0},
      {1, "-2147483649", false, 0},
      {1, "4294967506", false, 0},  // 210 once cut to 32 bits
      {1, "99999999999999999999999999", false, 0},
      {1, "12abc", false, 0},
      {1, "1.5", false, 0},
      {1, "0x10", false, 0},
      {1, "--5", false, 0},
      {1, "+-5", false, 0},
      {2,
       std::string("1\0"
                   "2",
                   3),
       false, 0},
      {10, "\x01\xff\x7f", false, 0},
      {21, std::string(5000, '1'), false, 0},
      // Scaled on reading; a product beyond 32 bits is no value of the file.
      {5, "3", true, 300},
      {5, "-3", true, -300},
      {5, "21474836", true, 2147483600},
      {5, "21474837", false, 0},
      {5, "-21474836", true, -2147483600},
      {5, "-21474837", false, 0},
      {16, "4", true, 200},
      {16, "42949672", true, 2147483600},
      {16, "42949673", false, 0},
      // Real.
      {17, "0.25", true, 0.25},
      {17, "1e3", true, 1000},
      {17, "+1.5", true, 1.5},
      {17, ".5", true, 0.5},
      {20, "-2.5", true, -2.5},
      {19, "3", true, 3},
      {19, "3.4e38", true, static_cast<double>(3.4e38f)},
      {19, "1e39", false, 0},
      {19, "1e-50", false, 0},
      {19, "inf", false, 0},
      {19, "nan", false, 0},
      {19, "0x1p3", false, 0},
      {19, "1,5", false, 0},
      {19, "1.5x", false, 0},
      // The discarded values are read as decimals too.
      {28, "9999999999", false, 0},
  };
  for (const auto& c : cases) {
    // The value is cut to 30 characters because one case is 5000 digits long.
    SCOPED_TRACE("pair " + std::to_string(c.pair) + " value \"" + c.value.substr(0, 30) + "\"");
    writeFile("hw.txt", hwText(29, c.pair, c.value));
    gSettings = previousSettings();
    EXPECT_EQ(CheckHW(), 1);
    if (c.taken) {
      // A case marked as taken needs a pair with a field; for pairs 27 to 29 this would call a
      // null pointer.
      EXPECT_EQ(kKnownFile[c.pair - 1].field(gSettings), c.stored);
      // All the other pairs must have arrived too, which shows that an unusual but valid value
      // doesn't make the reader lose its place.
      for (int i = 0; i < 29; ++i) {
        if (i + 1 == c.pair || kKnownFile[i].field == nullptr) continue;
        SCOPED_TRACE(kKnownFile[i].label);
        EXPECT_EQ(kKnownFile[i].field(gSettings), kKnownFile[i].stored);
      }
    } else {
      // For pair 10, the first nine pairs hold the file's values and "Side" onward still holds -7.
      // For pair 28, all 26 fields have been read by the time the bad value is met.
      expectReadUpTo(c.pair);
    }
    expectOtherFieldsUntouched();
  }
}

// Running out of words ends the reading just as a bad value does. The 26-pair file counts as fully
// read because only discarded values are absent. In the PNG case the first word passes for a label
// and the byte 0x1A then stands where the number for "R_Start" should be.
TEST_F(SettingsFiles, ShortOrForeignFilesKeepTheValuesReadBeforeTheirEnd) {
  struct Case {
    const char* what;
    std::string text;
    int firstUnread;
  } cases[] = {
      {"empty", "", 1},
      {"blank", " \n\t\r\n", 1},
      {"one label, no value", "R_Start", 1},
      {"five pairs", hwText(5), 6},
      {"sixteen pairs and a label", hwText(16) + "BeepOn ", 17},
      {"twenty-six pairs", hwText(26), 30},
      {"a PNG image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20), 1},
      {"NUL bytes", std::string(64, '\0'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("hw.txt", c.text);
    gSettings = previousSettings();
    platform::DiagCapture log;
    EXPECT_EQ(CheckHW(), 1);
    expectReadUpTo(c.firstUnread);
    expectOtherFieldsUntouched();
    // The summary is logged once however early the reading stopped.
    EXPECT_EQ(log.count("\nHW info: "), 1u);
  }
}

// --- "Product_Def.dat" and the unit-type geometry ---

TEST_F(SettingsFiles, GeometryComesFromProductDefOrTheUnitType) {
  // A file is accepted only if TableM × STEP_U reaches 500 and TableN × STEP_V reaches 400,
  // besides the limits on each number. So "2 2 250 200" just passes with 500 x 400, while "499 400
  // 1 1" falls one short. After a rejection the geometry of the unit type applies, with no number
  // taken over from the file.
  struct Case {
    const char* what;
    int type, version;
    // Null and "" are different cases: a missing file falls back without a message, an empty one
    // is rejected in the log.
    const char* productDef;  // null: no file
    TableGeometry expected;
    bool rejected;
  } cases[] = {
      {"type 2 ver 0", 2, 0, nullptr, {250, 250, 3, 3}, false},
      {"type 2 ver 1", 2, 1, nullptr, {338, 350, 3, 2}, false},
      {"type 0x30 ver 0", 0x30, 0, nullptr, {250, 250, 4, 3}, false},
      {"type 0x30 ver 1", 0x30, 1, nullptr, {338, 350, 3, 2}, false},
      {"type 0x41 ver 0", 0x41, 0, nullptr, {338, 500, 3, 1}, false},
      {"type 0x41 ver 7", 0x41, 7, nullptr, {338, 500, 3, 1}, false},
      {"type 0x31 ver 0", 0x31, 0, nullptr, {338, 350, 3, 2}, false},
      {"type 0x20 ver 0", 0x20, 0, nullptr, {338, 350, 3, 2}, false},
      {"type 0 ver 0", 0, 0, nullptr, {338, 350, 3, 2}, false},
      // A valid file overrides whatever the type.
      {"file on 0x41", 0x41, 0, "400 300 2 2", {400, 300, 2, 2}, false},
      {"file on type 2", 2, 0, "338 350 3 2", {338, 350, 3, 2}, false},
      {"largest", 0x30, 0, "800 800 1000 1000", {800, 800, 1000, 1000}, false},
      {"smallest reach", 0x30, 0, "500 400 1 1", {500, 400, 1, 1}, false},
      {"few nodes of long steps", 0x30, 0, "2 2 250 200", {2, 2, 250, 200}, false},
      {"layout and trailing words",
       0x30,
       0,
       "\n 400\r\n300\t2  7 more words 9",
       {400, 300, 2, 7},
       false},
      // A file that can't give a usable geometry is rejected as a whole.
      {"three numbers", 0x30, 0, "400 300 2", {250, 250, 4, 3}, true},
      {"empty", 0x30, 0, "", {250, 250, 4, 3}, true},
      {"TableM 801", 0x30, 0, "801 300 2 2", {250, 250, 4, 3}, true},
      {"a few nodes: tables too small to point with", 0x30, 0, "1 2 3 4", {250, 250, 4, 3}, true},
      {"just short of the reach across", 0x30, 0, "499 400 1 1", {250, 250, 4, 3}, true},
      {"TableN 801", 0x41, 0, "400 801 2 2", {338, 500, 3, 1}, true},
      {"TableM 0", 0x30, 0, "0 300 2 2", {250, 250, 4, 3}, true},
      {"TableN negative", 0x30, 0, "400 -300 2 2", {250, 250, 4, 3}, true},
      {"STEP_U 0", 0x30, 0, "400 300 0 2", {250, 250, 4, 3}, true},
      {"STEP_V 0", 2, 0, "400 300 2 0", {250, 250, 3, 3}, true},
      {"STEP_U 1001", 0x30, 0, "400 300 1001 2", {250, 250, 4, 3}, true},
      {"400 once cut to 32 bits", 0x30, 0, "4294967696 300 2 2", {250, 250, 4, 3}, true},
      {"real number", 0x30, 0, "400.5 300 2 2", {250, 250, 4, 3}, true},
      {"word", 0x30, 0, "400 300 abc 2", {250, 250, 4, 3}, true},
      {"binary",
       0x30,
       1,
       "\x7f"
       "ELF\x02\x01\x01",
       {338, 350, 3, 2},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case that has no file would read the one left by the case before.
    fs::remove(folder + "/Product_Def.dat");
    if (c.productDef != nullptr) writeFile("Product_Def.dat", c.productDef);
    // The reset clears the geometry that the last case stored, so the values checked below come
    // from this call of DefineTable(). It has to come before type and version are set.
    gSettings = EngineSettings{};
    gSettings.HW_Type = c.type;
    gSettings.HW_Ver = c.version;
    platform::DiagCapture log;
    DefineTable();
    EXPECT_EQ(gSettings.TableM, c.expected.TableM);
    EXPECT_EQ(gSettings.TableN, c.expected.TableN);
    EXPECT_EQ(gSettings.STEP_U, c.expected.STEP_U);
    EXPECT_EQ(gSettings.STEP_V, c.expected.STEP_V);

    // The logged line has the form "400/300  2/2", with two blanks in the middle and no newline at
    // the end.
    std::ostringstream geometryLine;
    geometryLine << c.expected.TableM << '/' << c.expected.TableN << "  " << c.expected.STEP_U
                 << '/' << c.expected.STEP_V;
    std::string text = log.text();
    // A rejection has to open the text, and what remains after its newline must be exactly the
    // geometry line. The reason is left open here; RejectionNamesTheFault checks its wording.
    if (c.rejected) {
      std::regex rejection("Product_Def\\.dat rejected: [^\n]+\n");
      std::smatch match;
      ASSERT_TRUE(std::regex_search(text, match, rejection)) << text;
      EXPECT_EQ(match.position(0), 0);
      EXPECT_EQ(text.substr(static_cast<size_t>(match.length(0))), geometryLine.str());
    } else {
      EXPECT_EQ(text, geometryLine.str());
    }
  }
}

// Covers one example of each kind of fault. In the last, "1 2 3 4" has every number within its
// limits, but 1 × 3 = 3 and 2 × 4 = 8 are far below the reach required.
TEST_F(SettingsFiles, RejectionNamesTheFault) {
  struct Case {
    const char* productDef;
    const char* reason;
  } cases[] = {
      {"400 300 2", "fewer than four numbers"},
      {"400 300 x 2", "value 3 is not a 32-bit decimal number"},
      {"801 300 2 2", "TableM 801 is outside 1..800"},
      {"400 300 2 0", "STEP_V 0 is outside 1..1000"},
      {"1 2 3 4", "the tables reach 3 x 8 camera units, less than 500 x 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productDef);
    writeFile("Product_Def.dat", c.productDef);
    std::vector<std::string> told;
    // The callback refers to a vector that lives for one pass of the loop, so it has to be cleared
    // again at the end of the pass.
    gServices.tellUser = [&told](const std::string& text) { told.push_back(text); };
    // Begins each case with nothing told yet, so the single message counted below belongs to this
    // case's two calls.
    forgetToldProblems();
    platform::DiagCapture log;
    DefineTable();
    DefineTable();  // the next start-up of the same connection
    // The log records the rejection at every start-up, twice here, whereas the message to the user
    // is held back the second time.
    EXPECT_EQ(log.count(std::string("Product_Def.dat rejected: ") + c.reason), 2u) << log.text();
    // The user is told once, with the reason and what to do.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.reason), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("Correct or remove the file"), std::string::npos) << told[0];
    gServices.tellUser = nullptr;
  }
}

}  // namespace
}  // namespace penwise
