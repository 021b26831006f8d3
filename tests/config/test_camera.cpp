// Camera set-up and sensitivity against the virtual unit, and the "cam.dat" reader.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/camera.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "tests/device/device_fixture.h"

namespace penwise::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Write = std::array<uint8_t, 4>;
using Wire = std::vector<vu::ReportBytes>;

// The output reports of register writes as the host cuts them: three bytes, then one.
Wire reportsOf(std::initializer_list<Write> writes) {
  // Each output report is eight bytes: a count of the bytes in use, those bytes, then zeros, and
  // comparisons take in the zeros too. The write 0x63 0x01 0x00 0xC8 therefore becomes {3, 0x63,
  // 0x01, 0x00, 0, 0, 0, 0} and {1, 0xC8, 0, 0, 0, 0, 0, 0}, so a list of n writes expands to 2n
  // reports in the same order.
  Wire reports;
  for (const Write& w : writes) {
    reports.push_back({3, w[0], w[1], w[2], 0, 0, 0, 0});
    reports.push_back({1, w[3], 0, 0, 0, 0, 0, 0});
  }
  return reports;
}

// The preset with the "hw.txt" defaults (row start 200, height 1239, row mode 0x22).
const Write kPreset[5] = {{0x63, 0x01, 0x00, 0xC8},
                          {0x63, 0x02, 0x00, 0x20},
                          {0x63, 0x03, 0x04, 0xD7},
                          {0x63, 0x22, 0x00, 0x22},
                          {0x63, 0x06, 0x00, 0x00}};

// Runs the reader over a string held in memory. The text is copied because the stream needs a
// writable buffer, which has to live until fclose. A stream that cannot be opened gives nullopt
// just as a rejected text does, so rejection tests look at `why` as well.
std::optional<CamSettings> readText(const std::string& text, std::string* why = nullptr) {
  std::string bytes = text + '\0';  // fmemopen wants a non-empty buffer
  std::FILE* file = fmemopen(bytes.data(), text.size() == 0 ? 1 : text.size(), "r");
  if (file == nullptr) return std::nullopt;
  // For an empty text the stream holds just the added zero byte. Taking it here leaves the reader
  // at the end of the file at once, which is the empty file the case is about.
  if (text.empty()) std::fgetc(file);
  std::optional<CamSettings> cam = readCamSettings(file, why);
  std::fclose(file);
  return cam;
}

// Hands the unit's answers to the host queue as soon as the unit has taken a report, as a report
// thread that is never late would; the exchanges' pauses then decide nothing in a test. Notes
// each report in `trace` as 'w'.
class PromptInterface final : public platform::HidInterface {
 public:
  explicit PromptInterface(std::unique_ptr<platform::HidInterface> inner)
      : inner_(std::move(inner)) {}
  int open() override { return inner_->open(); }
  int close() override { return inner_->close(); }
  platform::ReportWait waitReport(platform::Report& report,
                                  std::chrono::microseconds timeout) override {
    return inner_->waitReport(report, timeout);
  }
  // The order matters: the unit gets the report first, then its answers are fetched until none is
  // waiting, and only then does the caller get its result. An engine read that follows a write
  // thus finds the whole echo queued already.
  int setOutputReport(const platform::Report& report, std::chrono::milliseconds timeout) override {
    int result = inner_->setOutputReport(report, timeout);
    // Noted whatever the result was, and before the answers are passed on, so the trace counts
    // attempts to send and not successes.
    trace += 'w';
    platform::Report answer;
    // The zero timeout makes this a poll: the loop ends at the first moment without a waiting
    // report instead of blocking the test.
    while (inner_->waitReport(answer, 0us) == platform::ReportWait::Report) {
      // The callback takes no argument, so the report has to lie in the channel's buffer before
      // the call.
      std::memcpy(gReportChannel.reportBuffer, answer, sizeof answer);
      hidReportCallbackFunction();
    }
    return result;
  }
  void interrupt() override { inner_->interrupt(); }

  // Both this class and the pause observer of the fixture append here. One shared string is what
  // keeps reports and pauses in their true order.
  std::string trace;

 private:
  std::unique_ptr<platform::HidInterface> inner_;
};

// The settings files lie in <folder>, the application folder being <folder>/driver.
class CameraTest : public DeviceTest {
 protected:
  // The base fixture comes first, then settings at their defaults except for a DX unit type, then
  // a fresh folder. A test that needs other settings changes them after this point.
  void SetUp() override {
    DeviceTest::SetUp();
    gSettings = EngineSettings{};
    gSettings.HW_Type = 0x31;
    std::string pattern = (fs::path(::testing::TempDir()) / "penwise_camera_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so `pattern` must be a writable string, and
    // its value is the folder's name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    ::setenv("PENWISE_BUNDLE_PATH", (folder + "/driver").c_str(), 1);
  }
  void TearDown() override {
    // The engine holds a plain pointer to the interface that `prompt_` owns. It is cleared before
    // the object goes, so that nothing can reach a destroyed interface through it.
    gConnection.pphidDeviceInterface = nullptr;
    prompt_.reset();
    ::unsetenv("PENWISE_BUNDLE_PATH");
    fs::remove_all(folder);
    gSettings = EngineSettings{};
    DeviceTest::TearDown();
  }

  // Truncating lets the cases of one test replace each other's file without remnants of a longer
  // one. The temporary stream closes at the end of the statement, so the text is on disk before
  // the engine opens it.
  void writeCamDat(const std::string& text) {
    std::ofstream(folder + "/cam.dat", std::ios::binary | std::ios::trunc) << text;
  }
  // Removing a file that is not there is no error for fs::remove, so cases without a file may
  // follow each other.
  void removeCamDat() { fs::remove(folder + "/cam.dat"); }

  // Connects the engine to the unit without device threads; the unit's answers are in the
  // host queue by the time a write returns.
  void connectPromptly() {
    // The unit has to be plugged before the bus can list it. Call this before tracePauses(), which
    // uses `prompt_`. A failed ASSERT leaves this helper only, not the test that called it.
    bus.plug(unit);
    std::vector<platform::HidDeviceInfo> found;
    ASSERT_EQ(bus.matching(0xFF00, 1, found), 0);
    ASSERT_FALSE(found.empty());
    prompt_ = std::make_unique<PromptInterface>(bus.createInterface(found.back()));
    ASSERT_EQ(prompt_->open(), 0);
    // Published last, so the engine never sees an interface that is not open.
    gConnection.pphidDeviceInterface = prompt_.get();
  }

  // The reports and pauses since the last call: 'w' a report, 'p' a pause of 100 ms, '?' any
  // other pause. `onPause` runs at each pause, with its number from 1.
  void tracePauses(std::function<void(int)> onPause = {}) {
    // Starting from an empty trace lets a test compare one call's pattern with a literal. The
    // observer keeps a pointer to the fixture, so a test must take it off again with
    // setSleepObserver({}) when the traced call is over.
    prompt_->trace.clear();
    platform::setSleepObserver([this, onPause, pauses = 0](double ms) mutable {
      // The pause is noted before `onPause` runs, so whatever that function delivers arrives
      // within a pause that is already in the trace.
      prompt_->trace += ms == 100 ? 'p' : '?';
      if (onPause) onPause(++pauses);
    });
  }
  std::string trace() const { return prompt_->trace; }

  std::string folder;

 private:
  std::unique_ptr<PromptInterface> prompt_;
};

// --- The tuning offsets ---

TEST(DGain, AddsTheUnitsOffsetToGainRowAndColumnStartOnly) {
  // The last two bytes of a write form one 16-bit value, high byte first, to which the offset of
  // that register is added. 0x0110 - 32 gives 0x00F0, a borrow from the high byte, and 0x0020 +
  // 0x300 gives 0x0320 = 800. A negative sum becomes 0, as with 8 - 10. Cases with offsets for
  // other registers too show that these have no influence.
  struct Case {
    const char* name;
    Write before;
    int32_t dGain, dRowStart, dColStart;
    Write after;
    const char* log;
  } cases[] = {
      {"row start 200 + 32",
       {0x63, 0x01, 0x00, 0xC8},
       0,
       32,
       0,
       {0x63, 0x01, 0x00, 0xE8},
       "new RS=0x 0 0xe8 = 232 \n"},
      {"gain 8 - 10 stops at 0",
       {0x63, 0x35, 0x00, 0x08},
       -10,
       0,
       0,
       {0x63, 0x35, 0x00, 0x00},
       "new G=0x 0=0 \n"},
      {"gain 8 + 40",
       {0x63, 0x35, 0x00, 0x08},
       40,
       0,
       0,
       {0x63, 0x35, 0x00, 0x30},
       "new G=0x30=48 \n"},
      {"column start carries into the high byte",
       {0x63, 0x02, 0x00, 0x20},
       0,
       0,
       0x300,
       {0x63, 0x02, 0x03, 0x20},
       "new CS=0x 3 0x20 = 800 \n"},
      {"column start 0x20 - 2",
       {0x63, 0x02, 0x00, 0x20},
       5,
       5,
       -2,
       {0x63, 0x02, 0x00, 0x1E},
       "new CS=0x 0 0x1e = 30 \n"},
      {"row start borrows from the high byte",
       {0x63, 0x01, 0x01, 0x10},
       0,
       -32,
       0,
       {0x63, 0x01, 0x00, 0xF0},
       "new RS=0x 0 0xf0 = 240 \n"},
      {"the most negative offset",
       {0x63, 0x35, 0xFF, 0xFF},
       INT32_MIN,
       0,
       0,
       {0x63, 0x35, 0x00, 0x00},
       "new G=0x 0=0 \n"},
      {"sensitivity register untouched",
       {0x63, 0x09, 0x00, 0xD0},
       7,
       7,
       7,
       {0x63, 0x09, 0x00, 0xD0},
       ""},
      {"height untouched", {0x63, 0x03, 0x04, 0xD7}, 7, 7, 7, {0x63, 0x03, 0x04, 0xD7}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All offsets go back to their defaults, so that no case works with those of the case before.
    gSettings = EngineSettings{};
    gSettings.dGain = c.dGain;
    gSettings.dRowStart = c.dRowStart;
    gSettings.dColStart = c.dColStart;
    // DGain changes the four bytes in place, hence the copy of the table's entry.
    Write w = c.before;
    platform::DiagCapture log;
    DGain(w.data());
    EXPECT_EQ(w, c.after);
    EXPECT_EQ(log.text(), c.log);
  }
  // These tests run without a fixture, so the global settings have to be put back here for
  // whatever runs next.
  gSettings = EngineSettings{};
}

// --- "cam.dat" ---

TEST(CamDat, NineHexadecimalNumbersGiveThreeTriplets) {
  // Each number keeps its low byte: 0x135 gives 0x35, ABCD gives 0xCD and 12345678 gives 0x78. The
  // second case also pins the built-in settings to 35 0 8, 9 0 D0, 9 0 D0. In the last case the
  // words after the ninth number would be rejected if the reader went on to them.
  struct Case {
    const char* name;
    const char* text;
    CamSettings expected;
  } cases[] = {
      {"0x prefixes over three lines",
       "0x35 0x00 0x10\n0x09 0x00 0xC8\n0x0A 0x01 0x02\n",
       {{{0x35, 0x00, 0x10}, {0x09, 0x00, 0xC8}, {0x0A, 0x01, 0x02}}}},
      {"bare digits, any case, tabs", "35\t0 8  9 0 D0 9 0 d0", kDefaultCamSettings},
      {"low 8 bits only",
       "0x135 0X1FF ABCD 9 0 d0 12345678 0 0",
       {{{0x35, 0xFF, 0xCD}, {0x09, 0x00, 0xD0}, {0x78, 0x00, 0x00}}}},
      {"nothing after the ninth is read",
       "1 2 3 4 5 6 7 8 9 garbage 0x",
       {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CamSettings> cam = readText(c.text);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(cam.has_value());
    EXPECT_EQ(*cam, c.expected);
  }
}

TEST(CamDat, AnythingButNineReadableNumbersIsRejected) {
  const std::string longToken(5000, '0');  // a number, but longer than any settings token
  // `why` is the beginning of the expected reason, with values counted from 1: in "35 0 8 9 zz"
  // the fault is value 5. The upper limit is that of a signed 32-bit number, so 0x80000000 is
  // refused although it has just eight digits, and 1000000d0 is refused instead of being cut to
  // 0xD0.
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty", "", "only 0 of nine numbers"},
      {"eight numbers", "35 0 8 9 0 d0 9 0", "only 8 of nine numbers"},
      {"garbage in the middle", "35 0 8 9 zz d0 9 0 d0", "value 5 is not"},
      {"a number with a tail", "35 0 8 9 0 d0x 9 0 d0", "value 6 is not"},
      {"a bare prefix", "0x 0 8 9 0 d0 9 0 d0", "value 1 is not"},
      {"labels", "gain 35 0 8 9 0 d0 9 0 d0", "value 1 is not"},
      {"beyond 32 bits", "35 0 8 9 0 1000000d0 9 0 d0", "value 6 is not"},
      {"beyond 32 bits signed", "35 0 8 9 0 0x80000000 9 0 d0", "value 6 is not"},
      {"an endless token", "35 0 " + longToken + " 9 0 d0 9 0 d0", "value 3 is not"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    EXPECT_FALSE(readText(c.text, &why).has_value());
    // rfind with position 0 tests for a prefix, so the reader may add detail after the text in the
    // table.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

// --- Programming the unit ---

TEST_F(CameraTest, CfgCamWritesThePresetThenTheFileSettings) {
  // `wire` holds the five preset writes followed by the three triplets in the order of the file,
  // and `gain` is what register 0x35 of the unit holds afterwards. The offsets go on top of either
  // source: with the file, gain 0x20 + 2 goes out as 0x22 and column start 0x20 + 4 as 0x24.
  struct Case {
    const char* name;
    std::optional<std::string> camDat;
    int32_t dGain, dRowStart, dColStart;
    Wire wire;
    uint16_t gain;
  } cases[] = {
      {"no file, no offsets", std::nullopt, 0, 0, 0,
       reportsOf({kPreset[0],
                  kPreset[1],
                  kPreset[2],
                  kPreset[3],
                  kPreset[4],
                  {0x63, 0x35, 0x00, 0x08},
                  {0x63, 0x09, 0x00, 0xD0},
                  {0x63, 0x09, 0x00, 0xD0}}),
       8},
      {"no file, row offset 32, gain offset -10", std::nullopt, -10, 32, 0,
       reportsOf({{0x63, 0x01, 0x00, 0xE8},
                  kPreset[1],
                  kPreset[2],
                  kPreset[3],
                  kPreset[4],
                  {0x63, 0x35, 0x00, 0x00},
                  {0x63, 0x09, 0x00, 0xD0},
                  {0x63, 0x09, 0x00, 0xD0}}),
       0},
      {"file, column offset 4, gain offset 2", "0x35 0x00 0x20\n0x0A 0x01 0x02\n0x09 0x00 0xC0\n",
       2, 0, 4,
       reportsOf({kPreset[0],
                  {0x63, 0x02, 0x00, 0x24},
                  kPreset[2],
                  kPreset[3],
                  kPreset[4],
                  {0x63, 0x35, 0x00, 0x22},
                  {0x63, 0x0A, 0x01, 0x02},
                  {0x63, 0x09, 0x00, 0xC0}}),
       0x22},
  };
  connectPromptly();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.camDat)
      writeCamDat(*c.camDat);
    else
      removeCamDat();
    gSettings.dGain = c.dGain;
    gSettings.dRowStart = c.dRowStart;
    gSettings.dColStart = c.dColStart;
    // The connection serves all cases, so the reports of the previous one must go before the exact
    // comparison below.
    unit->clearOutputReports();
    platform::DiagCapture log;
    CfgCam();
    EXPECT_EQ(unit->outputReports(), c.wire);
    EXPECT_EQ(unit->cameraRegister(0x35), c.gain);
    // 1239 is 0x04D7, so the value is right only if the unit joined the byte of the second report
    // to the three of the first.
    EXPECT_EQ(unit->cameraRegister(0x03), 1239);
    // The log shows the triplet as read, before the offset: "35  0 20" in the case whose write
    // carries 0x22.
    EXPECT_EQ(log.count(c.camDat ? "CfgCam!!!\nRead from file data:\nCam: 35  0 20\n"
                                 : "CfgCam!!!\nNo cam.datCam: 35  0  8\n"),
              1u);
  }
}

TEST_F(CameraTest, CfgCamPacesItsWritesLogsTheEchoesAndDrainsLateAnswers) {
  connectPromptly();
  removeCamDat();
  // A stray byte arrives during each pause that the preset follows with a drain (the first,
  // then the last of each register); a missing drain would show in the logged echoes.
  tracePauses([](int pause) {
    // The preset has 11 pauses, one at the start and two for each of five registers, so the odd
    // ones up to 11 are those before a drain. Pause 13 is odd too, but belongs to the three
    // settings, which is why the limit is needed.
    if (pause % 2 == 1 && pause <= 11) deliver({0x77});
  });
  platform::DiagCapture log;
  CfgCam();
  // Ends the tracing before the results are compared, so no later pause is added to the trace.
  platform::setSleepObserver({});
  // The preset: a pause, then for each register a write (two reports) and two pauses; then a
  // pause before each of the three settings.
  EXPECT_EQ(trace(),
            "pwwppwwppwwppwwppwwpp"
            "pwwpwwpww");
  // The "new" lines appear for registers 0x01, 0x02 and 0x35 even with offsets of zero. All three
  // "Cam:" lines come before the first setting's echo, because the settings are complete before
  // any is sent. "No cam.dat" ends without a line break, so the first triplet follows it directly.
  EXPECT_EQ(log.text(),
            "new RS=0x 0 0xc8 = 200 \n"
            "->  1  0 c8\n"
            "new CS=0x 0 0x20 = 32 \n"
            "->  2  0 20\n"
            "->  3  4 d7\n"
            "-> 22  0 22\n"
            "->  6  0  0\n"
            "CfgCam!!!\n"
            "No cam.dat"
            "Cam: 35  0  8\n"
            "Cam:  9  0 d0\n"
            "Cam:  9  0 d0\n"
            "new G=0x 8=8 \n"
            "-> 35  0  8\n"
            "->  9  0 d0\n"
            "->  9  0 d0\n");
  EXPECT_EQ(unit->cameraRegister(0x01), 200);
  EXPECT_EQ(unit->cameraRegister(0x02), 0x20);
  EXPECT_EQ(unit->cameraRegister(0x22), 0x22);
  EXPECT_EQ(unit->cameraRegister(0x06), 0);
  EXPECT_EQ(unit->cameraRegister(0x09), 0xD0);
  EXPECT_FALSE(unit->highSensitivity());
}

TEST_F(CameraTest, ABadCamDatIsIgnoredWholeForTheBuiltInSettings) {
  // Every text starts with usable numbers that differ from the built-in ones, so applying part of
  // a file would show, for example as gain 0x30 instead of 0x08. In "huge numbers" the last value
  // ends in 02 and would look valid if it were cut to its low byte.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short", "0x35 0x00 0x30 0x09 0x00 0xC0 0x0A 0x01"},
      {"garbage", "0x35 0x00 0x30 0x09 oops 0xC0 0x0A 0x01 0x02"},
      {"huge numbers", "0x35 0x00 0x30 0x09 0x00 0xC0 0x0A 0x01 0x1FFFFFFFF02"},
      {"huge token", "0x35 0x00 0x30 0x09 0x00 0xC0 0x0A 0x01 0x" + std::string(5000, '7')},
  };
  connectPromptly();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeCamDat(c.text);
    unit->clearOutputReports();
    platform::DiagCapture log;
    CfgCam();
    // The switch reads the file again by itself, so the bad file is met twice in each case, and
    // the messages below are counted as 2.
    SetCamHighS();
    Wire sent = unit->outputReports();
    // The first three writes are the built-in settings. The fourth is the high level of the
    // switch, the third setting's 0xD0 plus 0x10.
    Wire expected = reportsOf({{0x63, 0x35, 0x00, 0x08},
                               {0x63, 0x09, 0x00, 0xD0},
                               {0x63, 0x09, 0x00, 0xD0},
                               {0x63, 0x09, 0x00, 0xE0}});
    // The first ten reports are the five preset writes. The size must be right before the
    // iterators below skip over them.
    ASSERT_EQ(sent.size(), 10u + expected.size());
    EXPECT_EQ(Wire(sent.begin() + 10, sent.end()), expected);
    EXPECT_EQ(log.count("Read from file data:\ncam.dat ignored: "), 2u);
    EXPECT_EQ(log.count("; using the built-in camera settings\nCam: 35  0  8\n"), 2u);
    // Register 0x0A occurs just in the bad files, so a line for it would mean that a triplet was
    // taken from one.
    EXPECT_EQ(log.count("Cam:  a"), 0u);
  }
}

TEST_F(CameraTest, SensitivitySwitchFollowsTheUnitFamily) {
  constexpr uint8_t kMarker = 0xAB;  // a byte that waits in the host queue
  // A DX unit gets the third triplet of the settings, with 0x10 added to its low byte for high:
  // 0xF8 + 0x10 is 0x108, of which 0x08 is kept while the high byte stays 0x01. An AX unit gets
  // one report with 0x38 and 1 or 0 instead, whatever the file says.
  struct Case {
    const char* name;
    uint8_t type;
    std::optional<std::string> camDat;
    bool high;
    Wire wire;
    const char* logTail;                 // after the "cam.dat" lines
    uint8_t sensitivityRegister = 0x09;  // the unit's rule: high from 0xD8 on
  } cases[] = {
      {"DX high", 0x31, std::nullopt, true, reportsOf({{0x63, 0x09, 0x00, 0xE0}}),
       "Cam:  9  0 d0\n->  9  0 e0\n"},
      {"DX normal", 0x31, std::nullopt, false, reportsOf({{0x63, 0x09, 0x00, 0xD0}}),
       "Cam:  9  0 d0\n->  9  0 d0"},
      {"DX high, low byte wraps without carry", 0x30, "35 0 8  9 0 d0  9 1 f8", true,
       reportsOf({{0x63, 0x09, 0x01, 0x08}}), "Cam:  9  1 f8\n->  9  1  8\n"},
      {"DX normal from the file", 0x30, "35 0 8  9 0 d0  9 0 c0", false,
       reportsOf({{0x63, 0x09, 0x00, 0xC0}}), "Cam:  9  0 c0\n->  9  0 c0"},
      {"DX high on the gain register, no tuning offset", 0x31, "9 0 d0  9 0 d0  35 0 cc", true,
       reportsOf({{0x63, 0x35, 0x00, 0xDC}}), "Cam: 35  0 cc\n-> 35  0 dc\n", 0x35},
      {"AX high", 0x21, std::nullopt, true, {{2, 0x38, 0x01, 0, 0, 0, 0, 0}}, "Cam:  9  0 d0\n"},
      {"AX normal, file still read",
       0x2F,
       "35 0 8  9 0 d0  9 0 c0",
       false,
       {{2, 0x38, 0x00, 0, 0, 0, 0, 0}},
       "Cam:  9  0 d0\nCam:  9  0 c0\n"},
  };
  connectPromptly();
  // The switch writes the file's setting as it is: the tuning offsets are for the set-up only.
  gSettings.dGain = gSettings.dRowStart = gSettings.dColStart = 10;
  gSettings.maxW = 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.camDat)
      writeCamDat(*c.camDat);
    else
      removeCamDat();
    gSettings.HW_Type = c.type;
    unit->setType(c.type, 2);
    // The rule follows the register of the case. For the triplet on 0x35 the unit then judges 0xDC
    // there, which is above 0xD8.
    unit->setSensitivityRule(c.sensitivityRegister, 0xD8);
    // Start from the other level, so that the unit's state shows the switch.
    unit->setAxHighSensitivity(!c.high);
    // 0xC0 lies below the limit of 0xD8 and 0xE0 above it, so a switch that sends nothing leaves
    // the unit at the wrong level.
    unit->setCameraRegister(c.sensitivityRegister, c.high ? 0xC0 : 0xE0);
    const bool ax = !isDXUnit(c.type);
    // A DX switch reads an echo from the same queue, so the marker is put there for AX units
    // alone.
    if (ax) deliver({kMarker});
    unit->clearOutputReports();
    tracePauses();
    platform::DiagCapture log;
    if (c.high)
      SetCamHighS();
    else
      SetCamLowS();
    platform::setSleepObserver({});
    // A DX switch pauses, sends two reports and pauses again before it takes the echo. An AX
    // switch has no echo to wait for and ends with its single report.
    EXPECT_EQ(trace(), ax ? "pw" : "pwwp");
    EXPECT_EQ(unit->outputReports(), c.wire);
    EXPECT_EQ(unit->highSensitivity(), c.high);
    const std::string text = log.text();
    EXPECT_EQ(text.rfind(c.camDat ? "Read from file data:\n" : "No cam.dat", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(c.logTail)) << text;
    // With all three offsets at 10, a switch that applied them to the gain register would log "new
    // G" and send 0xE6 instead of 0xDC.
    EXPECT_EQ(log.count("new "), 0u);
    EXPECT_EQ(log.count("Set Cam error, exit!"), 0u);
    if (ax) {
      EXPECT_EQ(log.count("->"), 0u);
      uint8_t left = 0;
      EXPECT_EQ(HRead(&left, 1), 1);  // the AX switch read nothing
      EXPECT_EQ(left, kMarker);
    }
    // Bytes left in the queue would otherwise be taken for the echo in the next case.
    drainQueue();
  }
}

// Echoes a register the host did not write.
class WrongEchoHandler final : public vu::CommandHandler {
 public:
  // The three bytes after the command: register, high byte, low byte.
  size_t argumentBytes() const override { return 3; }
  size_t onCommand(vu::VirtualUnit& unit, std::span<const uint8_t> args) override {
    // Just the register differs, 0x0A for 0x09, while the value comes back right. The engine can
    // notice this only by comparing the register.
    const uint8_t echo[3] = {static_cast<uint8_t>(args[0] + 1), args[1], args[2]};
    unit.reply(echo);
    return 0;
  }
};

TEST_F(CameraTest, SensitivityEchoOfAnotherRegisterIsReportedAndNothingElseHappens) {
  // `fault` runs right before the switch and spoils the unit's answer. With the wrong echo the log
  // shows the bytes received. With a silent unit it shows 63 9 0, the first three bytes of the
  // write itself.
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool high;
    const char* log;
  } cases[] = {
      {"wrong register echoed",
       [&] { unit->setHandler('c', std::make_unique<WrongEchoHandler>()); }, true,
       "->  a  0 e0\nSet Cam error, exit!\n"},
      {"no echo at all", [&] { unit->setSilent(true); }, false,
       "-> 63  9  0Set Cam error, exit!\n"},
  };
  connectPromptly();
  removeCamDat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    unit->clearOutputReports();
    platform::DiagCapture log;
    if (c.high)
      SetCamHighS();
    else
      SetCamLowS();
    EXPECT_TRUE(log.text().ends_with(c.log)) << log.text();
    EXPECT_EQ(log.count("Set Cam error, exit!"), 1u);
    EXPECT_EQ(unit->outputReports().size(), 2u);  // one write, no retry
    unit->setSilent(false);
    // The first case replaced the handler of 'c', which is 0x63, the command of a register write.
    // Both faults are undone after every case, so the order of the table does not matter.
    vu::installCameraHandlers(*unit);
  }
}

// The whole set-up on the real device threads: the unit assembles every write from its two
// reports and ends up programmed.
TEST_F(CameraTest, CfgCamOnTheTrackingThreadProgramsTheUnit) {
  removeCamDat();
  gSettings.dRowStart = 32;
  bus.plug(unit);
  SlateHIDController* controller = SlateHIDController::sharedHIDController();
  // Carries the end of the set-up from the tracking thread to the test. The body refers to it by
  // reference, so it must outlive that thread's work.
  std::promise<void> done;
  // Set before the threads start, so that they find this body. It waits for the interface first,
  // because CfgCam needs one to write to.
  controller->setTrackingBody([&] {
    waitForInterface();
    CfgCam();
    done.set_value();
    // After the set-up the body goes on taking bytes from the queue instead of returning.
    for (uint8_t byte;;) HReadWait(&byte, 1);
  });
  controller->startHIDDeviceThread();
  // The outcome is kept, not asserted at once: leaving the test here would destroy `done` while
  // the tracking body might still use it. The thread is stopped and the body removed first.
  bool finished = done.get_future().wait_for(10s) == std::future_status::ready;
  controller->stopHidDeviceThread();
  controller->setTrackingBody(nullptr);
  ASSERT_TRUE(finished);
  EXPECT_EQ(unit->outputReports(), reportsOf({{0x63, 0x01, 0x00, 0xE8},
                                              kPreset[1],
                                              kPreset[2],
                                              kPreset[3],
                                              kPreset[4],
                                              {0x63, 0x35, 0x00, 0x08},
                                              {0x63, 0x09, 0x00, 0xD0},
                                              {0x63, 0x09, 0x00, 0xD0}}));
  // 232 is the preset's row start of 200 plus the offset of 32.
  EXPECT_EQ(unit->cameraRegister(0x01), 232);
  EXPECT_EQ(unit->cameraRegister(0x03), 1239);
  EXPECT_EQ(unit->cameraRegister(0x35), 8);
  EXPECT_EQ(unit->cameraRegister(0x09), 0xD0);
}

}  // namespace
}  // namespace penwise::test
