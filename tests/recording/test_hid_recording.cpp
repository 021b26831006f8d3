// The recording file as outside input and as our own output: what the writer puts down reads
// back whole, damaged or hostile files are refused with the line at fault, and the virtual
// unit's playback answers by position, noting where the host strays from the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hid_recording.h"
#include "platform/linux/hidraw.h"
#include "platform/virtual_unit/recording_playback.h"
#include "platform/virtual_unit/virtual_bus.h"

namespace penwise::test {
namespace {

using platform::HidRecordingParse;
using platform::parseHidRecording;

// Follows a HID recording from end to end: HidRecordingWriter puts reports into a file,
// parseHidRecording turns the text into a descriptor and a list of timed events, and
// RecordingPlayback lets a virtual unit answer from those events. The playback tests talk to that
// unit through a host interface opened on a virtual bus. Each output report the host sends
// releases the input reports recorded between the output at the same position and the next one.
// Where the host departs from the recording, the playback reports it as text, which the fixture
// collects in notes.
std::string readAll(FILE* file) {
  // The writer leaves the position at the end of the file; without going back, the first read
  // would return nothing.
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  return text;
}

TEST(HidRecordingFormat, WhatTheWriterPutsDownReadsBackWhole) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  platform::HidDeviceInfo info;
  info.vendorId = 0x1d50;
  info.productId = 0x6a11;
  info.reportDescriptor = vu::unitReportDescriptor(0xFF00, 1);
  info.name = "Penwise Tracking Unit";
  info.physicalPath = "usb-0000:00:14.0-1/input0";
  info.bus = 3;
  {
    // The inner block ends the writer before the file is read. The file itself stays open for
    // readAll and is closed by the test.
    platform::HidRecordingWriter writer(file);
    writer.comment("made by a test");
    writer.device(info);
    writer.output({1, 'T', 0, 0, 0, 0, 0, 0});
    writer.input({0x31, 0x02, 0xce, 0xfd, 0, 0, 4, 0});
    writer.device(info);  // opened again: a comment, not a second header
    writer.input({0xff, 0, 0, 0, 0, 0, 1, 0});
  }
  std::string text = readAll(file);
  std::fclose(file);

  // Each line in the form hid-recorder's readers expect, the output report in its comment.
  std::regex event(R"((E:|# O:) \d{6}\.\d{6} 8( [0-9a-f]{2}){8})");
  int events = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("E:") || line.starts_with("# O:")) {
      EXPECT_TRUE(std::regex_match(line, event)) << line;
      ++events;
    }
  EXPECT_EQ(events, 3);
  EXPECT_NE(text.find("\nI: 3 1d50 6a11\n"), std::string::npos) << text;

  HidRecordingParse parse = parseHidRecording(text);
  // The parser refuses a second R: line, so success also shows that opening the device again wrote
  // no second header.
  ASSERT_TRUE(parse.ok()) << "line " << parse.errorLine << ": " << parse.error;
  const auto& r = parse.recording;
  EXPECT_EQ(r.reportDescriptor, info.reportDescriptor);
  EXPECT_EQ(r.name, info.name);
  EXPECT_EQ(r.physicalPath, info.physicalPath);
  EXPECT_EQ(r.bus, 3u);
  EXPECT_EQ(r.vendorId, 0x1d50);
  EXPECT_EQ(r.productId, 0x6a11);
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_TRUE(r.events[0].output);
  EXPECT_EQ(r.events[0].bytes, (std::vector<uint8_t>{1, 'T', 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(r.events[1].output);
  EXPECT_EQ(r.events[1].bytes, (std::vector<uint8_t>{0x31, 0x02, 0xce, 0xfd, 0, 0, 4, 0}));
  EXPECT_LE(r.events[0].micros, r.events[2].micros);
  EXPECT_TRUE(platform::looksLikeHidRecording(text));
}

// The descriptor a virtual unit's recording carries describes the unit the driver looks for.
TEST(HidRecordingFormat, TheVirtualUnitsDescriptorNamesItsUsage) {
  // One page needs two bytes and the other fits in one. The results below start at 0, which
  // matches neither page nor the usage, so values left unset would fail.
  for (uint32_t page : {0xFF00u, 0x0001u}) {
    auto descriptor = vu::unitReportDescriptor(page, 1);
    uint32_t usagePage = 0, usage = 0;
    ASSERT_TRUE(platform::linux_::parsePrimaryUsage(descriptor.data(), descriptor.size(), usagePage,
                                                    usage));
    EXPECT_EQ(usagePage, page);
    EXPECT_EQ(usage, 1u);
  }
}

const char kHeader[] = "R: 2 a1 c0\nN: unit\nP: usb-1\nI: 3 1d50 6a11\n";

struct Damaged {
  const char* name;
  std::string text;
  int line;           // where the fault is named
  const char* about;  // a word of the reason
};

TEST(HidRecordingFormat, DamagedOrHostileFilesAreRefusedWithTheLine) {
  const std::string h = kHeader;
  const std::vector<Damaged> cases = {
      {"input length above its bytes", h + "E: 000000.000100 8 01 02 03\n", 5, "length"},
      {"input length below its bytes", h + "E: 000000.000100 1 01 02\n", 5, "length"},
      {"odd hex", h + "E: 000000.000100 2 01 2\n", 5, "hexadecimal"},
      {"a byte that is not hex", h + "E: 000000.000100 2 01 zz\n", 5, "hexadecimal"},
      {"output report with a wrong length", h + "# O: 000000.000100 3 01 02\n", 5, "length"},
      {"descriptor length wrong", "R: 3 a1 c0\n", 1, "length"},
      {"no descriptor at all", "N: unit\nI: 3 1d50 6a11\n", 2, "R:"},
      {"a report before the descriptor", "E: 000000.000100 1 01\nR: 1 c0\n", 1, "R:"},
      {"a second descriptor", h + "R: 1 c0\n", 5, "second"},
      {"time without six digits", h + "E: 0.1 1 01\n", 5, "time"},
      {"time that goes back", h + "E: 000001.000000 1 01\nE: 000000.500000 1 02\n", 6, "back"},
      {"a report of no bytes", h + "E: 000000.000100 0\n", 5, "no bytes"},
      {"a report longer than any", h + "E: 000000.000100 65" + std::string(65 * 3, ' ') + "\n", 5,
       "length"},
      {"a length beyond every integer", h + "E: 000000.000100 999999999999999999999999 01\n", 5,
       "length"},
      {"a descriptor beyond the kernel's", "R: 4097\n", 1, "length"},
      {"identifiers out of range", "R: 1 c0\nI: 3 11d50 6a11\n", 2, "I:"},
      {"a second device", h + "D: 1\n", 5, "D:"},
      {"an unknown line", h + "X: 1\n", 5, "not a recording line"},
      {"binary garbage", h + std::string("\x01\xff\0E:", 5) + "\n", 5, "not a recording line"},
      {"a line without end", h + std::string(20000, 'E') + "\n", 5, "longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HidRecordingParse parse = parseHidRecording(c.text);
    ASSERT_FALSE(parse.ok());
    EXPECT_EQ(parse.errorLine, c.line) << parse.error;
    EXPECT_NE(parse.error.find(c.about), std::string::npos) << parse.error;
    EXPECT_TRUE(parse.recording.events.empty());
  }
}

TEST(HidRecordingFormat, ARecordingIsToldFromAPenSessionByItsLines) {
  struct Case {
    const char* name;
    const char* text;
    bool recording;
  };
  // Recognition is looser than parsing. Indented lines count and comments do not, and a text with
  // reports but no descriptor is told as a recording although parseHidRecording refuses a report
  // that comes before its R: line.
  for (const Case& c : std::initializer_list<Case>{
           {"pen session", "# a tap\ntap 960 540\nlift 10\n", false},
           {"comments only", "# R: is not a line here\n", false},
           {"header", "# made by hand\n  R: 1 c0\n", true},
           {"reports only", "E: 000000.000000 1 01\n", true},
       }) {
    EXPECT_EQ(platform::looksLikeHidRecording(c.text), c.recording) << c.name;
  }
}

// A recorded start-up (the type, then the calibration block) and a stream of two frames.
const char kRecorded[] =
    "R: 2 a1 c0\n"                                    // 1
    "# O: 000000.000000 8 01 54 00 00 00 00 00 00\n"  // 2 'T'
    "E: 000000.001000 8 31 02 ce fd 00 00 04 00\n"    // 3
    "# O: 000000.002000 8 01 64 00 00 00 00 00 00\n"  // 4 'd'
    "E: 000000.003000 8 aa aa aa aa aa aa 06 00\n"    // 5
    "E: 000000.003100 8 bb bb bb bb bb bb 06 00\n"    // 6
    "# O: 000000.010000 8 01 72 00 00 00 00 00 00\n"  // 7 'r'
    "E: 000000.020000 8 ff 00 00 00 00 00 01 00\n"    // 8
    "E: 000000.030000 8 fe 01 02 03 04 05 06 00\n";   // 9

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HidRecordingParse parse = parseHidRecording(kRecorded);
    ASSERT_TRUE(parse.ok()) << parse.error;
    std::string why;
    auto made = vu::RecordingPlayback::make(parse.recording, why,
                                            [this](const std::string& l) { notes.push_back(l); });
    ASSERT_TRUE(made) << why;
    playback.emplace(*made);
    // Attached before the unit is plugged in and opened, so the first report the host sends
    // already meets the recording.
    playback->attachTo(*unit);
    bus.plug(unit);
    std::vector<platform::HidDeviceInfo> found;
    ASSERT_EQ(bus.matching(0xFF00, 1, found), 0);
    ASSERT_EQ(found.size(), 1u);
    host = bus.createInterface(found[0]);
    ASSERT_EQ(host->open(), 0);
  }

  // Bytes after the command stay zero, and the leading 1 matches the 01 that starts each recorded
  // output; any other filling would count as a difference. A failed ASSERT here leaves only send,
  // not the test that called it.
  void send(uint8_t command) {
    platform::Report report = {1, command};
    ASSERT_EQ(host->setOutputReport(report, std::chrono::milliseconds(100)), 0);
  }
  // The next input report; all zeros when none comes.
  vu::ReportBytes next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    platform::Report report{};
    // The zeros can stand for no report because each input in kRecorded starts with a nonzero
    // byte. A recorded report of all zeros could not be told from a timeout.
    if (host->waitReport(report, wait) != platform::ReportWait::Report) return {};
    vu::ReportBytes bytes;
    std::copy(std::begin(report), std::end(report), bytes.begin());
    return bytes;
  }

  vu::VirtualBus bus;
  std::shared_ptr<vu::VirtualUnit> unit = std::make_shared<vu::VirtualUnit>();
  std::optional<vu::RecordingPlayback> playback;
  std::unique_ptr<platform::HidInterface> host;
  std::vector<std::string> notes;
};

TEST_F(PlaybackTest, TheHostGetsTheRecordedAnswersInOrderAndThenTheStream) {
  send('T');
  EXPECT_EQ(next(), (vu::ReportBytes{0x31, 0x02, 0xce, 0xfd, 0, 0, 4, 0}));
  send('d');
  EXPECT_EQ(next()[0], 0xaa);
  EXPECT_EQ(next()[0], 0xbb);
  send('r');
  EXPECT_EQ(next()[0], 0xff);
  EXPECT_EQ(next()[0], 0xfe);
  EXPECT_TRUE(playback->playedOut());
  EXPECT_EQ(notes, std::vector<std::string>{});
}

TEST_F(PlaybackTest, AHostThatStraysIsAnsweredByPositionAndToldOnce) {
  send('T');
  EXPECT_EQ(next()[0], 0x31);
  send('e');  // the recording has 'd' here
  EXPECT_EQ(next()[0], 0xaa) << "answered by position";
  EXPECT_EQ(next()[0], 0xbb);
  ASSERT_EQ(notes.size(), 1u);
  // The note names the recording's own line, 4 for the expected 'd', and the bytes that came
  // instead: 'e' is 0x65.
  EXPECT_NE(notes[0].find("line 4"), std::string::npos) << notes[0];
  EXPECT_NE(notes[0].find("01 65"), std::string::npos) << "names what the host sent: " << notes[0];
  send('x');  // the recording has 'r': a second difference is not told again
  EXPECT_EQ(next()[0], 0xff);
  EXPECT_EQ(next()[0], 0xfe);
  send('p');  // past the recording's end: no answer, one note
  send('p');
  // Nothing is due, so the whole wait runs out; 50 ms keeps that short where the default would
  // take five seconds.
  EXPECT_EQ(next(std::chrono::milliseconds(50)), vu::ReportBytes{});
  // Four departures make two notes: one for the first difference, with 'x' passed over, and one
  // for the two reports past the end.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("more output reports"), std::string::npos) << notes[1];
}

TEST(RecordingPlaybackMake, AReportThatIsNotTheUnitsSizeIsRefusedWithItsLine) {
  HidRecordingParse parse = parseHidRecording("R: 1 c0\nE: 000000.000000 4 01 02 03 04\n");
  ASSERT_TRUE(parse.ok()) << parse.error;
  std::string why;
  EXPECT_FALSE(vu::RecordingPlayback::make(parse.recording, why));
  EXPECT_NE(why.find("line 2"), std::string::npos) << why;
}

}  // namespace
}  // namespace penwise::test
