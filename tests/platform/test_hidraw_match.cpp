// Tests of the hidraw backend: report descriptor parsing, ID conversion, wait outcomes, and the
// interface's report handling on a FIFO standing in for a device node.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/hidraw.h"

namespace penwise::platform::linux_ {
namespace {

using Bytes = std::vector<uint8_t>;

// When found is false, page and usage are fillers that the loop does not compare.
struct DescriptorCase {
  const char* name;
  Bytes desc;
  bool found;
  uint32_t page;
  uint32_t usage;
};

// A short item's prefix holds its data size in the low two bits, and data is little-endian: 0x06,
// 0x00, 0xFF sets page 0xFF00. Size code 3 means four bytes, so 0x0B with 02 00 0D 00 is usage
// 0x000D0002, whose upper half replaces page 0x01 with 0x0D. A long item starts with 0xFE, a data
// length and a tag: with length 3, the bytes 05 0D 09 are skipped and parsing resumes at 05 01.
TEST(ParsePrimaryUsage, Descriptors) {
  // The last rows fix the fallback. An application collection that has its own usage wins;
  // otherwise the state at the first main item answers, as with 09 02 before 81 02. If that first
  // main item had no usage, a later one does not help and the result is false. With no main item
  // at all, the state at the end of the descriptor counts.
  const DescriptorCase cases[] = {
      {"page and usage before application", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, true, 0x01, 0x02},
      {"two-byte vendor page", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01}, true, 0xFF00, 0x01},
      {"size code 3 carries four bytes",
       {0x07, 0x00, 0xFF, 0x00, 0x00, 0x09, 0x01, 0xA1, 0x01},
       true,
       0xFF00,
       0x01},
      {"four-byte usage brings its own page",
       {0x05, 0x01, 0x0B, 0x02, 0x00, 0x0D, 0x00, 0xA1, 0x01},
       true,
       0x0D,
       0x02},
      {"empty usage item", {0x05, 0x01, 0x08, 0xA1, 0x01}, true, 0x01, 0x00},
      {"physical collection is passed over",
       {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01},
       true,
       0x0D,
       0x04},
      {"two-byte collection data", {0x05, 0x01, 0x09, 0x02, 0xA2, 0x01, 0x00}, true, 0x01, 0x02},
      {"first of several usages names the collection",
       {0x05, 0x01, 0x09, 0x02, 0x09, 0x06, 0xA1, 0x01},
       true,
       0x01,
       0x02},
      {"page in force at the collection counts",
       {0x09, 0x02, 0x05, 0x0C, 0xA1, 0x01},
       true,
       0x0C,
       0x02},
      {"long item data is not parsed",
       {0xFE, 0x03, 0x00, 0x05, 0x0D, 0x09, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01},
       true,
       0x01,
       0x02},
      {"pop restores the pushed page",
       {0x05, 0x01, 0xA4, 0x05, 0x0D, 0xB4, 0x09, 0x02, 0xA1, 0x01},
       true,
       0x01,
       0x02},
      {"pop without push is ignored", {0x05, 0x01, 0xB4, 0x09, 0x02, 0xA1, 0x01}, true, 0x01, 0x02},
      {"application without usage falls back to the first main item",
       {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01},
       true,
       0x01,
       0x02},
      {"usage cleared by a main item is not the collection's",
       {0x05, 0x01, 0x81, 0x02, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01},
       false,
       0,
       0},
      {"no main item at all", {0x05, 0x01, 0x09, 0x02}, true, 0x01, 0x02},
      {"no usage", {0x05, 0x01, 0xA1, 0x01}, false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values that no row expects show whether the parser wrote its outputs; starting from zero
    // would hide an unwritten usage in the row that expects 0x00.
    uint32_t page = 0xDEAD;
    uint32_t usage = 0xBEEF;
    ASSERT_EQ(parsePrimaryUsage(c.desc.data(), c.desc.size(), page, usage), c.found);
    if (c.found) {
      EXPECT_EQ(page, c.page);
      EXPECT_EQ(usage, c.usage);
    }
  }
}

// The bytes past `len` would change the answer if they were read.
TEST(ParsePrimaryUsage, NothingPastTheLengthCounts) {
  // Here len is how much of bytes the parser may see; the rest is bait.
  struct Case {
    const char* name;
    Bytes bytes;
    size_t len;
  };
  // Each cut leaves an item incomplete, and the answer must come from what stood before it. In the
  // first row six bytes end at 06 0D, so the page item has one of its two bytes: page 0x01 and
  // usage 0x02 stay. Reading on would complete page 0x000D and reach a collection that reports it.
  const Case cases[] = {
      {"cut inside a two-byte page", {0x05, 0x01, 0x09, 0x02, 0x06, 0x0D, 0x00, 0xA1, 0x01}, 6},
      {"cut inside a four-byte page", {0x05, 0x01, 0x09, 0x02, 0x07, 0x0D, 0x00, 0x00, 0x00}, 8},
      {"cut inside a four-byte usage",
       {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0x0B, 0x04, 0x00, 0x0D, 0x00, 0xA1, 0x01},
       7},
      {"cut inside a long item header",
       {0x05, 0x01, 0x09, 0x02, 0xFE, 0x01, 0x00, 0x00, 0x05, 0x0D, 0xA1, 0x01},
       6},
      {"cut inside long item data",
       {0x05, 0x01, 0x09, 0x02, 0xFE, 0x02, 0x00, 0xAA, 0xBB, 0x05, 0x0D, 0xA1, 0x01},
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy lets the sanitizers see any read past the end.
    Bytes exact(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.len));
    uint32_t page = 0;
    uint32_t usage = 0;
    ASSERT_TRUE(parsePrimaryUsage(exact.data(), exact.size(), page, usage));
    EXPECT_EQ(page, 0x01u);
    EXPECT_EQ(usage, 0x02u);
    // The same length over the longer buffer: an overrun here stays inside valid memory, so it
    // shows up as a wrong page or usage and not as a sanitizer report.
    ASSERT_TRUE(parsePrimaryUsage(c.bytes.data(), c.len, page, usage));
    EXPECT_EQ(page, 0x01u);
    EXPECT_EQ(usage, 0x02u);
  }
}

// The kernel hands vendor and product numbers over as signed 16-bit values, so IDs from 0x8000 up
// arrive negative. The conversion is modulo 65536: -25989 + 65536 = 39547 = 0x9A7B.
TEST(HidrawId, NegativeShortsBecomeHighIds) {
  const struct {
    short raw;
    uint16_t id;
  } cases[] = {{0, 0x0000},  {0x04D8, 0x04D8}, {0x7FFF, 0x7FFF},
               {-1, 0xFFFF}, {-32768, 0x8000}, {-25989, 0x9A7B}};
  for (const auto& c : cases) EXPECT_EQ(hidrawId(c.raw), c.id) << c.raw;
}

// The rows fix a precedence. A wake-up beats whatever the device reports, even a hang-up; after
// that an error or hang-up bit beats readable data, so POLLIN with POLLHUP is Removed. Bits that
// are neither, such as POLLOUT alone, give Nothing.
TEST(ClassifyPoll, Outcomes) {
  const struct {
    short device;
    short wake;
    PollOutcome outcome;
  } cases[] = {
      {POLLIN, 0, PollOutcome::Readable},
      {0, POLLIN, PollOutcome::Interrupted},
      {POLLIN, POLLIN, PollOutcome::Interrupted},
      {POLLHUP, POLLIN, PollOutcome::Interrupted},
      {POLLHUP, 0, PollOutcome::Removed},
      {POLLERR, 0, PollOutcome::Removed},
      {POLLNVAL, 0, PollOutcome::Removed},
      {POLLIN | POLLHUP | POLLERR, 0, PollOutcome::Removed},
      {POLLOUT, 0, PollOutcome::Nothing},
      {0, 0, PollOutcome::Nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyPoll(c.device, c.wake), c.outcome) << c.device << " " << c.wake;
  }
}

// Only EAGAIN among these means that no report was there yet; the others end the use of the
// device.
TEST(ClassifyReadError, Outcomes) {
  const struct {
    int error;
    ReportWait outcome;
  } cases[] = {{EAGAIN, ReportWait::Timeout},
               {EIO, ReportWait::Removed},
               {ENODEV, ReportWait::Removed},
               {EBADF, ReportWait::Removed}};
  for (const auto& c : cases) EXPECT_EQ(classifyReadError(c.error), c.outcome) << c.error;
}

// A FIFO opened read-write behaves like a hidraw node for poll, read and write.
class FifoInterface : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, so the members are
  // filled step by step as each thing comes into being.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/penwise-hidraw-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/node";
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  // The node goes first because rmdir removes only an empty folder. The empty checks cover a SetUp
  // that stopped early.
  void TearDown() override {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }

  std::string dir_;
  std::string path_;
};

// An interrupt sent before open must not be lost, and two of them merge into one: the first wait
// reports Interrupted, the second finds nothing left. The zero timeout keeps both waits from
// blocking.
TEST_F(FifoInterface, InterruptBeforeOpenIsKeptAndConsumedOnce) {
  HidrawInterface hid(path_);
  hid.interrupt();
  hid.interrupt();
  ASSERT_EQ(hid.open(), 0);
  Report report{};
  EXPECT_EQ(hid.waitReport(report, std::chrono::microseconds(0)), ReportWait::Interrupted);
  EXPECT_EQ(hid.waitReport(report, std::chrono::microseconds(0)), ReportWait::Timeout);
}

TEST_F(FifoInterface, ShortReportIsZeroFilled) {
  HidrawInterface hid(path_);
  ASSERT_EQ(hid.open(), 0);
  // A non-blocking open for writing fails with ENXIO while a FIFO has no reader, so the interface
  // has to be open before this line.
  int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const uint8_t bytes[] = {0x11, 0x22, 0x33};
  ASSERT_EQ(::write(writer, bytes, sizeof bytes), 3);
  ::close(writer);

  Report report;
  // With the buffer full of 0xEE, bytes 3 to 7 can only become zero if waitReport clears them
  // after the three-byte read.
  for (auto& b : report) b = 0xEE;
  ASSERT_EQ(hid.waitReport(report, std::chrono::microseconds(0)), ReportWait::Report);
  const uint8_t expected[kReportSize] = {0x11, 0x22, 0x33, 0, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(report, report + kReportSize), Bytes(expected, expected + kReportSize));
}

TEST_F(FifoInterface, OutputReportGoesOutBehindReportIdZero) {
  HidrawInterface hid(path_);
  ASSERT_EQ(hid.open(), 0);
  // The FIFO needs this second descriptor only to look at what was sent. It is opened before the
  // write, and the interface does not read in between, so the bytes wait here.
  int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const Report report = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(hid.setOutputReport(report, std::chrono::milliseconds(20)), 0);
  // Room for more than the nine expected bytes, so that a report sent too long shows in the
  // comparison.
  uint8_t sent[16] = {};
  ssize_t got = ::read(reader, sent, sizeof sent);
  ::close(reader);
  // A hidraw write starts with the report number, which is 0 for devices without numbered reports,
  // hence nine bytes for an eight-byte report. A failed read gives -1, which is turned into an
  // empty list so that the range stays valid.
  EXPECT_EQ(Bytes(sent, sent + (got > 0 ? got : 0)), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Failures come back as negative errno values from open and setOutputReport, while waitReport
// answers Removed when there is no open device. Closing twice is allowed and returns 0 both times.
TEST_F(FifoInterface, UnopenedAndClosedStates) {
  HidrawInterface missing(dir_ + "/absent");
  EXPECT_EQ(missing.open(), -ENOENT);

  HidrawInterface hid(path_);
  Report report{};
  const Report out{};
  EXPECT_EQ(hid.waitReport(report, std::chrono::microseconds(0)), ReportWait::Removed);
  EXPECT_EQ(hid.setOutputReport(out, std::chrono::milliseconds(0)), -EBADF);
  ASSERT_EQ(hid.open(), 0);
  EXPECT_EQ(hid.waitReport(report, std::chrono::microseconds(0)), ReportWait::Timeout);
  EXPECT_EQ(hid.close(), 0);
  EXPECT_EQ(hid.close(), 0);
  EXPECT_EQ(hid.setOutputReport(out, std::chrono::milliseconds(0)), -EBADF);
}

// Both conditions are needed: the class must be hidraw and the path must not be empty. Creating
// the interface does not open the node, so the test needs no such device.
TEST(HidrawService, CreateInterfaceOnlyForHidrawNodes) {
  HidrawService service;
  HidDeviceInfo info;
  info.path = "/dev/hidraw0";
  info.className = "hidraw";
  EXPECT_NE(service.createInterface(info), nullptr);
  info.className = "virtual";
  EXPECT_EQ(service.createInterface(info), nullptr);
  info.className = "hidraw";
  info.path.clear();
  EXPECT_EQ(service.createInterface(info), nullptr);
}

}  // namespace
}  // namespace penwise::platform::linux_
