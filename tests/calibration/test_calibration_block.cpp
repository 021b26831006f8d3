// The calibration block's checksum, its decoding, and the block image built from a calibration.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <limits>
#include <string>

#include "engine/calibration/calibration_block.h"
#include "engine/config/settings.h"
#include "engine/position/calibration_image.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

using Block = std::array<uint8_t, kCalBlockSize>;

// Gives a block whose bytes all hold one value. A fill of 0x6F equals what CalcEU leaves in the
// bytes it puts no data in, so the tests use it both as a background and as the expected image of
// a refused grid.
Block filled(uint8_t value) {
  Block block;
  block.fill(value);
  return block;
}

// Words are stored low byte first: bytes 0xE8, 0xFD read back as 0xFDE8, which is 65000. The shift
// binds tighter than the OR, and both bytes are widened to int before it. The caller keeps at + 1
// inside the block.
uint16_t wordAt(const Block& block, int at) {
  return static_cast<uint16_t>(block[at] | block[at + 1] << 8);
}

// The inverse of wordAt: 1000 is 0x03E8, so 0xE8 goes to the lower address and 0x03 to the next.
void putWord(Block& block, int at, uint16_t word) {
  block[at] = static_cast<uint8_t>(word & 0xFF);
  block[at + 1] = static_cast<uint8_t>(word >> 8);
}

// Values that no decode produces (words / 65 are never negative), to see what a decode touched.
constexpr double kUntouched = -7.0;

// DecCAL writes its result into the global gSettings, so every test starts from fresh settings
// whose readings hold a sentinel. An entry still at the sentinel after a decode was not written.
class CalibrationBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSettings = EngineSettings{};
    for (double& u : gSettings.Ul) u = kUntouched;
    for (double& v : gSettings.Vl) v = kUntouched;
  }
};

TEST_F(CalibrationBlockTest, ChecksumIsTheByteSumPlus0x63) {
  struct Case {
    const char* name;
    uint8_t fill;
    uint8_t checksum;
  };
  const Case cases[] = {
      {"255 filler bytes", 0x6F, 0xF4},  // (255 × 111 + 99) mod 256
      {"255 zero bytes", 0x00, 0x63},
      {"blank unit", 0xFF, 0x64},  // (255 × 255 + 99) mod 256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = filled(c.fill);
    block[255] = 0x12;  // the checksum byte itself does not count
    EXPECT_EQ(calBlockChecksum(block.data()), c.checksum);
  }
}

// Byte 0 holds the rows, byte 1 the margin divisor and byte 2 columns per row in tenths. The
// column count is rows × byte 2 / 10 to the nearest whole: 3 × 13 / 10 = 3.9 gives 4, and 255 ×
// 255 / 10 = 6502.5 gives 6503. Rows and columns must each lie in 3 to 7. The grid is judged
// before the margin, so the all-zero header is refused for its grid although its divisor is 0 too.
TEST_F(CalibrationBlockTest, HeaderDecidesTheGrid) {
  struct Case {
    const char* name;
    uint8_t rows, space, aspect;
    int result, refNy, sideSpace, refNx;
    const char* complaint;  // the log's reason for a rejection
  };
  const Case cases[] = {
      {"4 columns, 3 rows", 3, 5, 13, 1, 3, 5, 4, nullptr},
      {"5 columns, 4 rows", 4, 5, 12, 1, 4, 5, 5, nullptr},
      {"7 by 7, the largest", 7, 5, 10, 1, 7, 5, 7, nullptr},
      {"3 by 3, the smallest", 3, 2, 10, 1, 3, 2, 3, nullptr},
      {"8 columns although 24 targets", 3, 5, 26, 0, 3, 5, 8, "refN error!"},
      {"2 rows", 2, 5, 20, 0, 2, 5, 4, "refN error!"},
      {"8 rows", 8, 5, 5, 0, 8, 5, 4, "refN error!"},
      {"blank unit", 0xFF, 0xFF, 0xFF, 0, 255, 255, 6503, "refN error!"},
      {"all zero", 0, 0, 0, 0, 0, 0, 0, "refN error!"},
      {"margin divisor 0", 3, 0, 13, 0, 3, 0, 4, "sideSpace error!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once per test, not per case. Without this call the readings of an accepted
    // case would still be there when a later, rejected one is checked for the sentinel.
    SetUp();
    // Byte 255 keeps the filler instead of a matching checksum, and the accepted cases still
    // return 1: DecCAL does not check the checksum.
    Block block = filled(0x6F);
    block[0] = c.rows;
    block[1] = c.space;
    block[2] = c.aspect;
    platform::DiagCapture log;
    EXPECT_EQ(DecCAL(block.data(), 'B'), c.result);
    // The header fields are taken whatever the verdict.
    EXPECT_EQ(gSettings.refNy, c.refNy);
    EXPECT_EQ(gSettings.sideSpace, c.sideSpace);
    EXPECT_EQ(gSettings.refNx, c.refNx);
    char header[96];
    std::snprintf(header, sizeof header,
                  " channel B   RefNx=%d, RefNy=%d, sideSpace=%d, dispT=%f\n", c.refNx, c.refNy,
                  c.sideSpace, c.aspect / 10.0);
    // A match at position 0 means the log starts with the header line; accepted blocks log their
    // readings after it.
    EXPECT_EQ(log.text().rfind(header, 0), 0u) << log.text();
    if (c.complaint) {
      EXPECT_EQ(log.text(), std::string(header) + c.complaint);
      // A rejected block leaves the readings of the calibration in use.
      EXPECT_EQ(gSettings.Ul[0], kUntouched);
      EXPECT_EQ(gSettings.Vl[48], kUntouched);
    } else {
      const int n = c.refNx * c.refNy;
      // The filler word 0x6F6F decodes to 28527 / 65, about 438.9, so a reading that was written
      // cannot be mistaken for the sentinel.
      EXPECT_NE(gSettings.Ul[n - 1], kUntouched);
      // A 7 by 7 grid fills all 49 readings and leaves no entry behind it to look at.
      if (n < 49) {
        EXPECT_EQ(gSettings.Ul[n], kUntouched);
      }
    }
  }
}

TEST_F(CalibrationBlockTest, WordsAreReadRowByRowUThenV) {
  // 4 columns, 3 rows: 12 U words from byte 3, 12 V words from byte 27.
  Block block = filled(0x6F);
  block[0] = 3;
  block[1] = 5;
  block[2] = 13;
  for (int k = 0; k < 12; ++k) {
    putWord(block, 3 + 2 * k, static_cast<uint16_t>(1000 + k));
    // 50000 is above 32767, so this also shows that words are read as unsigned; a signed read
    // would give negative readings.
    putWord(block, 27 + 2 * k, static_cast<uint16_t>(50000 + k));
  }
  ASSERT_EQ(DecCAL(block.data(), 'B'), 1);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(gSettings.Ul[k], (1000 + k) / 65.0);
    EXPECT_DOUBLE_EQ(gSettings.Vl[k], (50000 + k) / 65.0);
  }
  EXPECT_EQ(gSettings.Ul[12], kUntouched);
  EXPECT_EQ(gSettings.Vl[12], kUntouched);
}

TEST_F(CalibrationBlockTest, WordsAreSixtyFifthsOfACameraUnit) {
  Block block = filled(0x6F);
  block[0] = 3;
  block[1] = 2;
  block[2] = 10;
  // 0xFDE8 is 65000, exactly 1000 × 65, which is why the check below can ask for equality. 0xFFFF
  // gives the largest reading a word can hold, 65535 / 65.
  putWord(block, 3, 0xFDE8);
  putWord(block, 5, 8024);
  putWord(block, 7, 0xFFFF);
  ASSERT_EQ(DecCAL(block.data(), 'B'), 1);
  EXPECT_EQ(gSettings.Ul[0], 1000.0);
  EXPECT_NEAR(gSettings.Ul[1], 123.446, 0.0005);
  EXPECT_NEAR(gSettings.Ul[2], 1008.2308, 0.0001);
}

TEST_F(CalibrationBlockTest, DecodedReadingsAreLoggedPerChannel) {
  // 3 × 3: U of target k is k + 1, V ten times that.
  Block block = filled(0x6F);
  block[0] = 3;
  block[1] = 2;
  block[2] = 10;
  for (int k = 0; k < 9; ++k) {
    putWord(block, 3 + 2 * k, static_cast<uint16_t>(65 * (k + 1)));
    // The V words follow the nine U words, so they begin at byte 3 + 2 × 9 = 21.
    putWord(block, 21 + 2 * k, static_cast<uint16_t>(650 * (k + 1)));
  }
  platform::DiagCapture log;
  ASSERT_EQ(DecCAL(block.data(), 'A'), 1);
  EXPECT_EQ(log.text(),
            " channel A   RefNx=3, RefNy=3, sideSpace=2, dispT=1.000000\n"
            "\nA Ul: 1.00  2.00  3.00  4.00  5.00  6.00  7.00  8.00  9.00 \n"
            "\nA Vl:10.00 20.00 30.00 40.00 50.00 60.00 70.00 80.00 90.00 \n");
}

TEST_F(CalibrationBlockTest, ImageOfA4By3Grid) {
  double u[12], v[12];
  for (int k = 0; k < 12; ++k) {
    u[k] = 10 + k;
    v[k] = 700 + k;
  }
  // Starting from zeros proves that CalcEU itself writes the filler checked at the end.
  Block image = filled(0);
  ASSERT_EQ(CalcEU(4, 3, 6, u, v, image.data()), 1);
  EXPECT_EQ(image[0], 3);
  EXPECT_EQ(image[1], 6);
  // 4 columns over 3 rows is 1.333, kept as 13 tenths.
  EXPECT_EQ(image[2], 13);
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(wordAt(image, 3 + 2 * k), 65 * (10 + k));
    EXPECT_EQ(wordAt(image, 27 + 2 * k), 65 * (700 + k));
  }
  // The data ends at byte 3 + 4 × 12 = 51. The last byte is filler too: CalcEU leaves the checksum
  // for its caller to put in.
  for (int i = 51; i < 256; ++i) ASSERT_EQ(image[i], 0x6F) << "byte " << i;
}

// A reading is multiplied by 65, truncated, limited to 0 through 2^32 - 1, and only then cut to
// its low 16 bits. So 2000.0 becomes 130000 and wraps to 64464, while 1e12 hits the limit, whose
// low bits are 0xFFFF.
TEST_F(CalibrationBlockTest, ImageWordsAreTruncatedSaturatedAndCutTo16Bits) {
  struct Case {
    const char* name;
    double value;
    uint16_t word;
  };
  const Case cases[] = {
      {"1000.0", 1000.0, 65000},
      {"123.45 truncated", 123.45, 8024},  // 8024.25
      {"just below a step", 2.0 - 1e-9, 129},
      {"negative", -3.5, 0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
      {"beyond 16 bits keeps the low bits", 2000.0, 130000 - 65536},
      {"saturated at 2^32 - 1", 1e12, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double u[9], v[9];
    for (int k = 0; k < 9; ++k) u[k] = v[k] = 1.0;
    u[4] = c.value;
    v[8] = c.value;
    Block image;
    ASSERT_EQ(CalcEU(3, 3, 2, u, v, image.data()), 1);
    EXPECT_EQ(wordAt(image, 3 + 2 * 4), c.word);
    EXPECT_EQ(wordAt(image, 21 + 2 * 8), c.word);
    EXPECT_EQ(wordAt(image, 3 + 2 * 3), 65);  // the neighbours stay as they are
    EXPECT_EQ(wordAt(image, 21 + 2 * 7), 65);
  }
}

TEST_F(CalibrationBlockTest, GridsThatDoNotFitGiveAFillerImageThatIsRejected) {
  struct Case {
    const char* name;
    int nx, ny;
  };
  // Several cases defeat a check on the product alone: -7 × -7 is 49, the size of the largest
  // grid, and INT_MAX × 2 does not fit in an int.
  const Case cases[] = {
      {"no rows", 4, 0},         {"no columns", 0, 3},      {"8 by 7", 8, 7},
      {"50 by 1", 50, 1},        {"negative both", -7, -7}, {"huge columns", INT_MAX, 2},
      {"huge rows", 2, INT_MIN},
  };
  // Larger than any grid could read, so that a missing guard shows as a wrong image rather than
  // a read outside the arrays.
  std::array<double, 64> u{}, v{};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block image = filled(0);
    EXPECT_EQ(CalcEU(c.nx, c.ny, 5, u.data(), v.data(), image.data()), 0);
    EXPECT_EQ(image, filled(0x6F));
    platform::DiagCapture log;
    // The filler is refused because its row byte, 0x6F, reads as 111 rows.
    EXPECT_EQ(DecCAL(image.data(), 'B'), 0);
  }
}

// The column count must survive being stored as tenths: 7 columns by 3 rows is 23.3, stored as 23,
// and 3 × 23 / 10 = 6.9 rounds back to 7.
TEST_F(CalibrationBlockTest, EveryGridFrom3To7ComesBackFromItsImage) {
  for (int ny = 3; ny <= 7; ++ny) {
    for (int nx = 3; nx <= 7; ++nx) {
      SCOPED_TRACE(std::to_string(nx) + " columns, " + std::to_string(ny) + " rows");
      double u[49], v[49];
      for (int k = 0; k < nx * ny; ++k) {
        // Over 49 targets both series stay positive and below 65535 / 65, about 1008.2, so no
        // reading is limited or wrapped and truncation is the only loss.
        u[k] = 999.9 - 17.3 * k;
        v[k] = 3.14 + 16.1 * k;
      }
      Block image;
      ASSERT_EQ(CalcEU(nx, ny, 9, u, v, image.data()), 1);
      platform::DiagCapture log;
      ASSERT_EQ(DecCAL(image.data(), 'B'), 1);
      EXPECT_EQ(gSettings.refNx, nx);
      EXPECT_EQ(gSettings.refNy, ny);
      EXPECT_EQ(gSettings.sideSpace, 9);
      for (int k = 0; k < nx * ny; ++k) {
        // Truncation to 1/65 loses less than one step, never gains.
        EXPECT_LE(gSettings.Ul[k], u[k]);
        // For example, 999.9 × 65 = 64993.5 is stored as 64993 and comes back as about 999.892.
        EXPECT_GT(gSettings.Ul[k], u[k] - 1 / 65.0);
        EXPECT_LE(gSettings.Vl[k], v[k]);
        EXPECT_GT(gSettings.Vl[k], v[k] - 1 / 65.0);
      }
    }
  }
}

}  // namespace
}  // namespace penwise::test
