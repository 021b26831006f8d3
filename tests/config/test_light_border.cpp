// The border-upload message, SaveBD0 and the light handling against the virtual unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "engine/config/light_border.h"
#include "engine/config/settings.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/position/lookup_tables.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/wire.h"
#include "tests/device/device_fixture.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;
using Table = std::array<int32_t, kBorderBuckets>;
constexpr int kSent = kBorderWordsSent;
constexpr int kReportsForMessage = 214;  // 213 reports of three bytes and one of one
constexpr uint8_t kDX = 0x31;
constexpr uint8_t kAX = 0x21;

// The message read back by the layout alone: word i less its addend is L × 256 + R.
struct Decoded {
  std::array<int32_t, kSent> left{}, right{};
  bool sumMatches = false;
};

Decoded decode(std::span<const uint8_t, kBorderMessageSize> message) {
  Decoded d;
  uint32_t sum = 0;
  for (int i = 0; i < kSent; ++i) {
    uint32_t word = message[2 * i] * 256u + message[2 * i + 1];
    sum += word;
    uint32_t plain = (word + 65536u - wire::unitProfile().borderAddends[i]) % 65536u;
    d.left[i] = static_cast<int32_t>(plain / 256);
    d.right[i] = static_cast<int32_t>(plain % 256);
  }
  d.sumMatches = message[638] == (sum / 256) % 256 && message[639] == sum % 256;
  return d;
}

bool isCheckEntry(int i) {
  return i == 311 || i == 312;
}

struct CheckEntries {
  int32_t left311, right311, right312, left312;
};

TEST(BorderMessage, ScalesSetsTheCheckEntriesAndClampsInPlace) {
  // Check entries worked out by hand from the rule: s = 311 × scaled entry, modulo 256.
  struct Case {
    const char* name;
    bool dx;
    int32_t left, right;          // every computed entry
    int32_t sentLeft, sentRight;  // what the arrays hold and the words carry
    CheckEntries checks;
  };
  const Case cases[] = {
      {"open table, DX", true, 0, 1000, 0, 250, {10, 193, 138, 115}},
      {"open table, AX", false, 0, 750, 0, 250, {10, 193, 138, 115}},
      {"all zero", true, 0, 0, 0, 0, {10, 11, 30, 115}},
      {"AX 755 scales to 251", false, 755, 755, 251, 251, {247, 248, 248, 77}},
      {"DX 1023 scales to 255", true, 1023, 1023, 255, 255, {211, 212, 176, 5}},
      // The check values take the low byte of 256 (0) before the clamp to 255.
      {"DX 1024 scales to 256, sent as 255", true, 1024, 1024, 255, 255, {10, 11, 30, 115}},
      {"negative entries are sent as 0", true, -40, -4000, 0, 0, {10, 11, 30, 115}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table left, right;
    left.fill(c.left);
    right.fill(c.right);
    BorderMessage message = buildBorderMessage(left, right, c.dx);

    for (int i = 0; i < kSent; ++i) {
      if (isCheckEntry(i)) continue;
      SCOPED_TRACE(i);
      ASSERT_EQ(left[i], c.sentLeft);
      ASSERT_EQ(right[i], c.sentRight);
    }
    EXPECT_EQ(left[311], c.checks.left311);
    EXPECT_EQ(right[311], c.checks.right311);
    EXPECT_EQ(right[312], c.checks.right312);
    EXPECT_EQ(left[312], c.checks.left312);

    Decoded sent = decode(message);
    EXPECT_TRUE(sent.sumMatches);
    for (int i = 0; i < kSent; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(sent.left[i], left[i]);
      ASSERT_EQ(sent.right[i], right[i]);
    }
  }
}

TEST(BorderMessage, EachEntryTravelsInItsOwnWordTruncatedTowardZero) {
  Table left, right;
  for (int i = 0; i < kBorderBuckets; ++i) {
    left[i] = 3 * (i % 200) + 2;         // AX: i % 200
    right[i] = 3 * (250 - i % 200) + 1;  // AX: 250 - i % 200
  }
  Decoded sent = decode(buildBorderMessage(left, right, false));
  EXPECT_TRUE(sent.sumMatches);
  for (int i = 0; i < kSent; ++i) {
    if (isCheckEntry(i)) continue;
    SCOPED_TRACE(i);
    ASSERT_EQ(left[i], i % 200);
    ASSERT_EQ(right[i], 250 - i % 200);
    ASSERT_EQ(sent.left[i], i % 200);
    ASSERT_EQ(sent.right[i], 250 - i % 200);
  }
}

TEST(SpotFrame, CarriesOneSpotInTheDataFrameLayout) {
  struct Case {
    double u, v;
  };
  const Case cases[] = {{900, 60}, {10.5, 799.9375}, {999.96875, 0}, {0.03125, 400.0625}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v));
    std::vector<uint8_t> f = vu::spotFrame(c.u, c.v);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[0], 0xFE);
    auto word = [&](int at) { return static_cast<uint16_t>(f[1 + at] * 256 + f[2 + at]); };
    const uint16_t a = word(0) ^ wire::unitProfile().maskU, b = word(2) ^ wire::unitProfile().maskV;
    const uint16_t cSum = word(4) ^ wire::unitProfile().maskU,
                   dSum = word(6) ^ wire::unitProfile().maskV;
    EXPECT_EQ(a / 32.0, c.u);
    EXPECT_EQ(b / 16.0, c.v);
    EXPECT_EQ(cSum, a);  // no second spot adds to the sums
    EXPECT_EQ(dSum, b);
    EXPECT_NE(f[9], 0);      // a first spot
    EXPECT_EQ(f[10], f[9]);  // and no second one
  }
}

class LightBorderTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The upload's waits for the unit's ready byte are short at the usual test scale; a loaded
    // machine must not deliver the reply after the wait has given up.
    platform::setTimeScale(0.1);
    gSettings = EngineSettings{};
    gSettings.HW_Type = kDX;
    // An empty product folder: no "cam.dat", so the camera takes its defaults.
    folder = ::testing::TempDir() + "light_border_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder + "/driver");
    ::setenv("PENWISE_BUNDLE_PATH", (folder + "/driver").c_str(), 1);
    controller = SlateHIDController::sharedHIDController();
    unit->setFrameRate(2000);
    bus.plug(unit);
  }
  void TearDown() override {
    controller->stopHidDeviceThread();
    controller->setTrackingBody(nullptr);
    DeviceTest::TearDown();
    ::unsetenv("PENWISE_BUNDLE_PATH");
    std::filesystem::remove_all(folder);
  }

  void freshUnit() {
    bus.unplug(unit);
    unit = std::make_shared<vu::VirtualUnit>();
    unit->setFrameRate(2000);
    bus.plug(unit);
  }

  void useType(uint8_t type) {
    gSettings.HW_Type = type;
    unit->setType(type, 1);
  }

  // The one-byte commands the unit was sent, in order; an accepted table counts as its 'g'.
  std::string commandLetters() const {
    std::string letters;
    auto sent = unit->outputReports();
    for (size_t r = 0; r < sent.size(); ++r) {
      if (sent[r][0] != 1) continue;  // register writes and their values, table pieces
      const char letter = static_cast<char>(sent[r][1]);
      if (letter == 'g') {
        letters += letter;
        if (!unit->borderReadyOverride()) r += kReportsForMessage;
      } else if (letter == 'r' || letter == 'p' || letter == 'B') {
        letters += letter;
      }
    }
    return letters;
  }

  static vu::VirtualUnit::BorderTable openTableAsStored() {
    vu::VirtualUnit::BorderTable t;
    t.left.fill(0);
    t.right.fill(250);
    t.left[311] = 10;
    t.right[311] = 193;
    t.right[312] = 138;
    t.left[312] = 115;
    return t;
  }

  std::string folder;
  SlateHIDController* controller = nullptr;
};

TEST_F(LightBorderTest, UploadReachesTheUnitWordForWord) {
  for (int i = 0; i < kBorderBuckets; ++i) {
    gTables.BdrL0[i] = 4 * (i % 250) + 3;  // DX: i % 250
    gTables.BdrR0[i] = 1000 - 4 * (i % 200);
  }
  platform::DiagCapture log;
  unit->clearOutputReports();
  EXPECT_EQ(onTrackingThread([] { return SaveBD0(gTables.BdrL0, gTables.BdrR0); }), 1);

  EXPECT_EQ(log.count("nRead=3:bb, 2,80   Type_Main=31  To read 4: 4: 11 11 11 11\n"), 1u);
  auto sent = unit->outputReports();
  ASSERT_EQ(sent.size(), 1u + kReportsForMessage);
  EXPECT_EQ(sent[0], (vu::ReportBytes{1, 0x67, 0, 0, 0, 0, 0, 0}));
  std::array<uint8_t, kBorderMessageSize> message{};
  for (int r = 0; r < kReportsForMessage; ++r) {
    const auto& report = sent[1 + r];
    ASSERT_EQ(report[0], r < kReportsForMessage - 1 ? 3 : 1) << "report " << r;
    for (int k = 0; k < report[0]; ++k) message[3 * r + k] = report[1 + k];
  }
  Decoded wire = decode(message);
  EXPECT_TRUE(wire.sumMatches);

  auto stored = unit->borderTable();
  ASSERT_TRUE(stored.has_value());
  for (int i = 0; i < kSent; ++i) {
    SCOPED_TRACE(i);
    if (!isCheckEntry(i)) {
      ASSERT_EQ(gTables.BdrL0[i], i % 250);
      ASSERT_EQ(gTables.BdrR0[i], 250 - i % 200);
    }
    ASSERT_EQ(wire.left[i], gTables.BdrL0[i]);
    ASSERT_EQ(wire.right[i], gTables.BdrR0[i]);
    ASSERT_EQ(stored->left[i], gTables.BdrL0[i]);
    ASSERT_EQ(stored->right[i], gTables.BdrR0[i]);
  }
}

TEST_F(LightBorderTest, UploadWithoutReadinessOrConfirmationFails) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    size_t reports;  // 'g' alone, or with the message
    const char* logText;
    size_t logTimes;
    bool arraysRewritten;
  };
  const Case cases[] = {
      {"ready byte other than 0xBB", [&] { unit->setBorderReadyOverride(0xBA); }, 1, "nRead=", 0,
       false},
      {"silent unit", [&] { unit->setSilent(true); }, 1, "SBD0 -- 1", 1, false},
      {"confirmation 11 11 11 10",
       [&] {
         unit->setBorderConfirmationOverride(std::array<uint8_t, 4>{0x11, 0x11, 0x11, 0x10});
       },
       1 + kReportsForMessage, "To read 4: 4: 11 11 11 10\n", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh unit each time: the silent one still takes the table it never asked for.
    freshUnit();
    std::fill_n(gTables.BdrL0, kBorderBuckets, 0);
    std::fill_n(gTables.BdrR0, kBorderBuckets, 1000);
    c.fault();
    platform::DiagCapture log;
    EXPECT_EQ(onTrackingThread([] { return SaveBD0(gTables.BdrL0, gTables.BdrR0); }), 0);
    EXPECT_EQ(unit->outputReports().size(), c.reports);
    EXPECT_EQ(log.count(c.logText), c.logTimes);
    EXPECT_EQ(log.count("To read 4: "), c.arraysRewritten ? 1u : 0u);
    EXPECT_EQ(gTables.BdrR0[0], c.arraysRewritten ? 250 : 1000);
    EXPECT_FALSE(unit->borderTable().has_value());
  }
}

// A busy machine hands the unit's ready byte over late. The unit sent it and waits for the
// table: were the host to give up, its next command would be taken as table bytes and the unit
// would fall silent until unplugged.
TEST_F(LightBorderTest, AReadyByteHandedOverLateStillGetsItsTable) {
  unit->setReplyFault('g', vu::ReplyFault::Late);
  std::fill_n(gTables.BdrL0, kBorderBuckets, 0);
  std::fill_n(gTables.BdrR0, kBorderBuckets, 1000);
  EXPECT_EQ(onTrackingThread([] { return SaveBD0(gTables.BdrL0, gTables.BdrR0); }), 1);
  EXPECT_EQ(unit->borderTable(), openTableAsStored());
  EXPECT_FALSE(unit->insideCommand());
}

TEST_F(LightBorderTest, UnitRefusesADamagedMessageAndKeepsItsTable) {
  struct Case {
    const char* name;
    int byte;
  };
  const Case cases[] = {{"a data byte", 100}, {"the sum's high byte", 638}, {"its low byte", 639}};
  std::fill_n(gTables.BdrL0, kBorderBuckets, 0);
  std::fill_n(gTables.BdrR0, kBorderBuckets, 1000);
  ASSERT_EQ(onTrackingThread([] { return SaveBD0(gTables.BdrL0, gTables.BdrR0); }), 1);
  const auto before = unit->borderTable();
  ASSERT_EQ(before, openTableAsStored());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Table left{}, right{};
    BorderMessage message = buildBorderMessage(left, right, true);
    message[c.byte] ^= 0x04;
    std::array<uint8_t, 4> answer{};
    int got = onTrackingThread([&] {
      const uint8_t g = 0x67;
      HWrite(&g, 1);
      uint8_t ready[3];
      if (HRead_t(ready, 3, 2000) != 3 || ready[0] != 0xBB) return -1;
      HWrite(message.data(), kBorderMessageSize);
      return HRead_t(answer.data(), 4, 2000);
    });
    ASSERT_EQ(got, 4);
    EXPECT_EQ(answer, (std::array<uint8_t, 4>{0x22, 0x22, 0x22, 0x22}));
    EXPECT_EQ(unit->borderTable(), before);
  }
}

TEST_F(LightBorderTest, LightHandlingOpensTheTableAndDealsWithStrayLight) {
  struct Case {
    const char* name;
    uint8_t type;
    bool strayLight;
    // Hold, table, Run and Hold of the detection, the light commands, Hold; then the second
    // look's Run and Hold.
    const char* commands;
    const char* verdict;
  };
  const Case cases[] = {
      {"DX, dark room", kDX, false,
       "pgrpp"
       "rp",
       "Light not detected.\n"},
      {"DX, stray light", kDX, true,
       "pgrprBp"
       "rp",
       "Light detected!\nLight present!, do Stray_ES!DX system "},
      {"AX, dark room", kAX, false,
       "pgrpp"
       "rp",
       "Light not detected.\n"},
      {"AX, stray light", kAX, true,
       "pgrpBBp"
       "rp",
       "Light detected!\nLight present!, do Stray_ES!AX system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useType(c.type);
    unit->setStrayLight(c.strayLight);
    unit->clearOutputReports();
    platform::DiagCapture log;
    bool heldAfter = false, normalAfter = false;
    int lightAgain = onTrackingThread([&] {
      DoABD_ChB(gTables.BdrL0, gTables.BdrR0);
      heldAfter = !unit->streaming();
      normalAfter = !unit->highSensitivity();
      // Dealt with: a new look at high sensitivity sees empty frames only.
      return DetectLight();
    });
    EXPECT_TRUE(heldAfter);
    EXPECT_TRUE(normalAfter);
    EXPECT_EQ(lightAgain, 0);
    EXPECT_EQ(commandLetters(), c.commands);
    EXPECT_EQ(log.count("To DetectLight: Detect Light: \n"), 1u);
    EXPECT_EQ(log.count("Detect Light: Set High ok\n"), 2u);
    EXPECT_EQ(log.count(c.verdict), c.strayLight ? 1u : 2u);
    EXPECT_EQ(log.count("Light detected!"), c.strayLight ? 1u : 0u);
    EXPECT_EQ(unit->borderTable(), openTableAsStored());
    unit->setStrayLight(false);
  }
}

}  // namespace
}  // namespace penwise::test
