// The byte queue's rules and the reads and writes built on it.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "device_fixture.h"
#include "engine/device/device_connection.h"
#include "engine/device/report_channel.h"
#include "engine/device/slate_hid_controller.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace penwise::test {
namespace {

using ReportChannelTest = DeviceTest;

// Copies the unread bytes, the half-open range from IBuff_head to IBuff_tail; equal indices give
// an empty vector.
std::vector<uint8_t> heldBytes() {
  auto& q = gReportChannel;
  return {q.I_Buff + q.IBuff_head, q.I_Buff + q.IBuff_tail};
}

TEST_F(ReportChannelTest, ReportAtTail990IsTakenAndTheNextEmptiesTheQueue) {
  platform::DiagCapture log;
  // 165 reports of 6 bytes put the tail at exactly 990, the last position at which a report is
  // still taken.
  for (int i = 0; i < 165; ++i) deliver({1, 2, 3, 4, 5, 6});
  ASSERT_EQ(gReportChannel.IBuff_tail, 990);

  deliver({7, 7, 7, 7, 7, 7});
  EXPECT_EQ(gReportChannel.IBuff_tail, 996);
  EXPECT_EQ(gReportChannel.IBuff_n, 996);
  EXPECT_EQ(log.count("Buff_Tail>990!"), 0u);

  // The tail is now 996, past the limit. The whole queue is dropped, and the 9 that met the
  // overflow is lost with it.
  deliver({9});
  EXPECT_EQ(gReportChannel.IBuff_head, 0);
  EXPECT_EQ(gReportChannel.IBuff_tail, 0);
  EXPECT_EQ(gReportChannel.IBuff_n, 0);
  EXPECT_EQ(log.text(), "Buff_Tail>990!");

  deliver({4, 5});  // the queue works again from index 0
  EXPECT_EQ(heldBytes(), (std::vector<uint8_t>{4, 5}));
}

// The count byte is set apart from the payload, which is six bytes in each case; a count above six
// must not read past it.
TEST_F(ReportChannelTest, CountByteDecidesHowManyBytesAreTaken) {
  struct Case {
    const char* name;
    int countByte;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"zero carries nothing", 0, {}},
      {"three of six", 3, {10, 11, 12}},
      {"six is the whole payload", 6, {10, 11, 12, 13, 14, 15}},
      {"seven is clamped to the payload", 7, {10, 11, 12, 13, 14, 15}},
      {"255 is clamped to the payload", 255, {10, 11, 12, 13, 14, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the bytes of the previous case would still be in the queue and
    // heldBytes() would return both.
    resetReportChannelForTest();
    deliver({10, 11, 12, 13, 14, 15}, c.countByte);
    EXPECT_EQ(heldBytes(), c.expected);
    EXPECT_EQ(gReportChannel.IBuff_n, static_cast<int>(c.expected.size()));
  }
}

TEST_F(ReportChannelTest, ReportsOfASwitchedOutUserNeverReachTheQueue) {
  SlateHIDController::sharedHIDController()->setUserState(true);
  EXPECT_TRUE(SlateHIDController::sharedHIDController()->getUserState());
  deliver({1, 2, 3});
  EXPECT_EQ(gReportChannel.IBuff_n, 0);
  EXPECT_EQ(gReportChannel.IBuff_tail, 0);
  SlateHIDController::sharedHIDController()->setUserState(false);
  // Three bytes held, not six: what came while switched out was discarded, not kept for later.
  deliver({1, 2, 3});
  EXPECT_EQ(gReportChannel.IBuff_n, 3);
}

// A read never waits here: it returns the smaller of asked and held. Taking 2 of 5 moves the head
// to 2 and leaves the tail at 5; taking the last byte puts both indices back to 0.
TEST_F(ReportChannelTest, HReadTakesWhatIsAskedOrWhatIsHeld) {
  struct Case {
    const char* name;
    int held, asked, got, leftHead, leftTail;
  };
  const Case cases[] = {
      {"part of the queue", 5, 2, 2, 2, 5},
      {"exactly the queue resets the indices", 5, 5, 5, 0, 0},
      {"more than is held", 5, 8, 5, 0, 0},
      {"empty queue", 0, 4, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetReportChannelForTest();
    // The count byte limits the five bytes to `held`; for the empty case no report is delivered at
    // all.
    if (c.held) deliver({1, 2, 3, 4, 5}, c.held);
    uint8_t buf[16] = {};
    EXPECT_EQ(HRead(buf, c.asked), c.got);
    for (int i = 0; i < c.got; ++i) EXPECT_EQ(buf[i], i + 1);
    EXPECT_EQ(gReportChannel.IBuff_head, c.leftHead);
    EXPECT_EQ(gReportChannel.IBuff_tail, c.leftTail);
    // The count must always equal tail minus head, also after the indices are reset.
    EXPECT_EQ(gReportChannel.IBuff_n, c.leftTail - c.leftHead);
  }
}

TEST_F(ReportChannelTest, ReadThatEmptiesTheQueueMakesTheNextReportStartAtZero) {
  deliver({1, 2, 3});
  uint8_t buf[3];
  HRead(buf, 2);
  // This read takes the last byte and resets the indices, so the next report lands at index 0
  // rather than 3.
  HRead(buf, 1);
  deliver({8, 9});
  EXPECT_EQ(gReportChannel.IBuff_head, 0);
  EXPECT_EQ(gReportChannel.I_Buff[0], 8);
}

TEST_F(ReportChannelTest, HReadTWithoutTriesHandsOverWhatIsHeldAndEmpties) {
  deliver({1, 2});
  uint8_t buf[8] = {};
  // With zero tries the call does not wait for the missing two bytes and returns the 2 it has.
  EXPECT_EQ(HRead_t(buf, 4, 0), 2);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);
  EXPECT_EQ(gReportChannel.IBuff_n, 0);

  // More held than asked: only what fits is handed over; the rest goes with the queue.
  deliver({1, 2, 3, 4, 5, 6});
  // One byte larger than the read asks for, so that small[2] staying 0 shows nothing was written
  // past the two bytes.
  uint8_t small[3] = {};
  EXPECT_EQ(HRead_t(small, 2, 0), 2);
  EXPECT_EQ(small[2], 0);
  EXPECT_EQ(gReportChannel.IBuff_n, 0);
  EXPECT_EQ(gReportChannel.IBuff_tail, 0);
}

TEST_F(ReportChannelTest, HReadTReturnsAsSoonAsEnoughIsHeld) {
  deliver({1, 2, 3, 4});
  uint8_t buf[3];
  EXPECT_EQ(HRead_t(buf, 3, 20), 3);
  // Unlike the read without tries that came up short or left a surplus, a satisfied read leaves
  // the fourth byte queued.
  EXPECT_EQ(gReportChannel.IBuff_n, 1);
}

TEST_F(ReportChannelTest, HReadWaitTakesHeldBytesAndEndsTheThreadWithoutInterface) {
  deliver({5, 6, 7});
  uint8_t buf[2];
  HReadWait(buf, 2);  // enough is held: no interface needed
  EXPECT_EQ(buf[0], 5);
  EXPECT_EQ(buf[1], 6);
  // One byte is left and two are asked, so the read would have to wait; with no interface
  // published it throws instead of waiting.
  EXPECT_THROW(HReadWait(buf, 2), TrackingThreadEnd);
  EXPECT_EQ(gReportChannel.IBuff_n, 1);  // an abandoned read takes nothing
}

TEST_F(ReportChannelTest, WaitingReadLooksAgainOnceItHasTheFlag) {
  openInterfaceDirectly();
  deliver({1, 2, 3, 4});
  // The report thread holds the flag while the waiting read comes for its bytes, and empties
  // the queue on an overflow before it lets go; then the unit goes away.
  gReportChannel.I_Flag = true;
  // The observer is called on the thread that pauses, so it plays the report thread's part in the
  // middle of the read, with no second thread. The queue is emptied before the flag is released,
  // the observer then removes itself so that it acts once, and closing the interface lets the wait
  // end.
  platform::setSleepObserver([this](double) {
    auto& q = gReportChannel;
    q.IBuff_head = q.IBuff_tail = 0;
    q.IBuff_n = 0;
    q.I_Flag = false;
    platform::setSleepObserver({});
    closeInterfaceDirectly();
  });
  uint8_t buf[2];
  // Four bytes were held before the flag was free, none after. A read that relied on the earlier
  // count would take two bytes from an empty queue and upset IBuff_n; this one counts again and
  // throws.
  EXPECT_THROW(HReadWait(buf, 2), TrackingThreadEnd);
  EXPECT_EQ(gReportChannel.IBuff_n, 0);
  EXPECT_EQ(gReportChannel.IBuff_head, 0);
  EXPECT_EQ(gReportChannel.IBuff_tail, 0);
}

// An output report is eight bytes: the number of data bytes, up to three of them, and zeros to the
// end. Four bytes therefore go out as 3 + 1.
TEST_F(ReportChannelTest, HWriteCutsIntoThreeByteReports) {
  openInterfaceDirectly();
  const uint8_t four[] = {0xA0, 0xA1, 0xA2, 0xA3};
  HWrite(four, 4);
  auto sent = unit->outputReports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (vu::ReportBytes{3, 0xA0, 0xA1, 0xA2, 0, 0, 0, 0}));
  EXPECT_EQ(sent[1], (vu::ReportBytes{1, 0xA3, 0, 0, 0, 0, 0, 0}));

  unit->clearOutputReports();
  std::vector<uint8_t> block(640);
  std::iota(block.begin(), block.end(), 0);
  HWrite(block.data(), 640);
  sent = unit->outputReports();
  // 640 is 213 times 3 plus 1, so 213 full reports and one with a single byte.
  ASSERT_EQ(sent.size(), 214u);
  for (size_t i = 0; i < 213; ++i) {
    // The block's values wrap at 256, as the cast does: report 86 starts at byte 258, which holds
    // 2.
    uint8_t b = static_cast<uint8_t>(3 * i);
    ASSERT_EQ(sent[i], (vu::ReportBytes{3, b, uint8_t(b + 1), uint8_t(b + 2), 0, 0, 0, 0})) << i;
  }
  EXPECT_EQ(sent[213], (vu::ReportBytes{1, static_cast<uint8_t>(639), 0, 0, 0, 0, 0, 0}));
}

TEST_F(ReportChannelTest, WritesWithoutInterfaceAreLoggedOrRefused) {
  platform::DiagCapture log;
  const uint8_t four[] = {'a', 1, 2, 3};
  HWrite(four, 4);
  // One line for each of the two reports that could not be sent. Both show the length and first
  // byte of the whole block, not of the piece: the second piece holds only 3.
  EXPECT_EQ(log.text(), "Write error  4: 61=a\nWrite error  4: 61=a\n");
  log.clear();
  // A command differs from HWrite() here: it reports the missing interface by its return value and
  // logs nothing.
  EXPECT_EQ(sendCmd('r'), -1);
  EXPECT_EQ(log.text(), "");

  openInterfaceDirectly();
  EXPECT_EQ(sendCmd('r'), 0);
  // 72 is the command byte 'r' in hex.
  EXPECT_EQ(log.text(), "send r-72 success\n");
  EXPECT_EQ(unit->outputReports().back(), (vu::ReportBytes{1, 'r', 0, 0, 0, 0, 0, 0}));

  bus.unplug(unit);  // the interface stays published but the device is gone
  log.clear();
  // Only the sign is checked, since this failure comes from the device write and not from the
  // missing interface's -1.
  EXPECT_LT(sendCmd('p'), 0);
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace penwise::test
