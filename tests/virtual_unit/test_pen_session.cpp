// The pen sessions: the frames that carry one or two spots, the frames of each action, and the
// text form with its faults.
#include "platform/virtual_unit/pen_session.h"
#include "platform/virtual_unit/pen_session_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frame_decoder.h"

namespace penwise::vu {
namespace {

using test::DecodedFrame;
using test::decodeFrame;

// Reports a bad frame without stopping the test. A helper that returns a value can't use ASSERT,
// so on failure it hands back a default DecodedFrame and the caller's own checks go on from there.
DecodedFrame decodeOrFail(const std::vector<uint8_t>& frame) {
  auto d = decodeFrame(frame);
  EXPECT_TRUE(d.has_value()) << "not a frame, " << frame.size() << " bytes";
  return d.value_or(DecodedFrame{});
}

// An unknown preset name fails the test, then falls back to "ideal" so that there is still a model
// to return. The default size of 1024 by 768 is the screen used throughout these tests.
CameraModel model(const char* preset = "ideal", int w = 1024, int h = 768) {
  auto m = CameraModel::preset(preset, w, h);
  EXPECT_TRUE(m.has_value());
  return m ? *m : *CameraModel::preset("ideal", 1024, 768);
}

// U travels in steps of 1/32 and V in steps of 1/16, each in a 16-bit word. The second spot is not
// sent by itself: its words hold the sum of both spots, and the host subtracts the first to get it
// back. Byte 9 is likewise byte 8 plus the second spot's byte, so with 0x20 and 0x18 it reads 0x38
// when both are present and 0x20 when only the first is.
TEST(DataFrame, CarriesBothSpotsAsFirstAndSum) {
  using P = std::optional<CameraPoint>;
  struct Case {
    const char* name;
    P first, second;
    uint8_t s1, s2;
    double u1, v1, u2, v2;  // as the host decodes them; 0 for an absent spot
    uint8_t byte8, byte9;
  };
  // The rounding case: 10.01 * 32 = 320.32 goes out as 320, which is 10 again, and 20.03 * 16 =
  // 320.48 also becomes 320, which is 20. The clamped case: -5 is held at 0, and 5000 * 16 = 80000
  // is held at 65535, which decodes as 4095.9375. An absent spot adds nothing to the words or to
  // the bytes.
  const Case cases[] = {
      {"first only", CameraPoint{123.5, 456.25}, {}, 0x20, 0x18, 123.5, 456.25, 0, 0, 0x20, 0x20},
      {"both", CameraPoint{100, 200}, CameraPoint{900.03125, 700.0625}, 0x20, 0x18, 100, 200,
       900.03125, 700.0625, 0x20, 0x38},
      {"second only", {}, CameraPoint{500, 300}, 0x20, 0x18, 0, 0, 500, 300, 0, 0x18},
      {"spot bytes add modulo 256", CameraPoint{10, 10}, CameraPoint{20, 20}, 0xF0, 0x20, 10, 10,
       20, 20, 0xF0, 0x10},
      {"neither", {}, {}, 0x20, 0x18, 0, 0, 0, 0, 0, 0},
      {"out of the camera's range",
       CameraPoint{1500, 900},
       {},
       0x20,
       0x18,
       1500,
       900,
       0,
       0,
       0x20,
       0x20},
      {"rounded to the steps", CameraPoint{10.01, 20.03}, {}, 0x20, 0x18, 10, 20, 0, 0, 0x20, 0x20},
      {"held within the words",
       CameraPoint{-5, 5000},
       {},
       0x20,
       0x18,
       0,
       65535 / 16.0,
       0,
       0,
       0x20,
       0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedFrame d = decodeOrFail(dataFrame(c.first, c.second, c.s1, c.s2));
    ASSERT_TRUE(d.data);
    // Exact comparison of doubles works here because each expected value is a whole number of 1/32
    // or 1/16 steps, which binary floating point holds without error.
    EXPECT_EQ(d.u1(), c.u1);
    EXPECT_EQ(d.v1(), c.v1);
    EXPECT_EQ(d.u2(), c.u2);
    EXPECT_EQ(d.v2(), c.v2);
    EXPECT_EQ(d.byte8, c.byte8);
    EXPECT_EQ(d.byte9, c.byte9);
  }
}

// The host tells a second spot by byte 9 differing from byte 8. With a second spot byte of 0 both
// are 7, so the position can still be worked out from the sums although no spot is announced.
TEST(DataFrame, AnInvisibleSecondSpotLeavesByteNineAtByteEight) {
  const DecodedFrame d = decodeOrFail(dataFrame(CameraPoint{10, 10}, CameraPoint{20, 20}, 7, 0));
  EXPECT_EQ(d.u2(), 20);         // carried in the sums,
  EXPECT_FALSE(d.secondSpot());  // but not announced
}

TEST(DataFrame, SumsWrapAroundBelowTheFirstSpot) {
  // A first U of 2000 and a second of 100 overflow the sum's word: C' < A'.
  const DecodedFrame sum = decodeOrFail(dataFrame(CameraPoint{2000, 100}, CameraPoint{100, 100}));
  // 64000 + 3200 = 67200, which leaves 1664 in the word, well below the first spot's 64000.
  EXPECT_EQ(sum.c, (64000 + 3200) % 65536);
  EXPECT_LT(sum.c, sum.a);
  // The decoder subtracts without a sign in 32 bits, so 1664 - 64000 becomes a huge U instead of
  // the 100 that was put in. V did not overflow: (3200 - 1600) / 16 = 100.
  EXPECT_GE(sum.u2(), 1000);
  EXPECT_EQ(sum.v2(), 100);

  // The same wrap written directly as words: C - A is 0x0800 - 0x1000 = -0x0800, which the host
  // reads as 2^32 - 0x0800 before dividing by 32. Since byte 8 is 0 and byte 9 is 7, only the
  // second spot is announced.
  DataFrameWords w;
  w.u1 = 0x1000;
  w.v1 = 0x0800;
  w.uSum = 0x0800;
  w.vSum = 0x1000;
  w.first = 0;
  w.both = 7;
  const DecodedFrame raw = decodeOrFail(rawDataFrame(w));
  EXPECT_EQ(raw.a, 0x1000);
  EXPECT_EQ(raw.b, 0x0800);
  EXPECT_EQ(raw.c, 0x0800);
  EXPECT_EQ(raw.d, 0x1000);
  EXPECT_FALSE(raw.firstSpot());
  EXPECT_TRUE(raw.secondSpot());
  EXPECT_EQ(raw.u2(), (4294967296.0 - 0x0800) / 32);
  EXPECT_EQ(raw.v2(), 0x0800 / 16.0);
}

TEST(DataFrame, NoSpotIsTheBareMarker) {
  EXPECT_EQ(noSpotFrame(), std::vector<uint8_t>{0xFF});
}

// Where the host finds the first spot of a frame, in screen pixels, through the model's inverse.
ScreenPoint onScreen(const CameraModel& m, const DecodedFrame& d) {
  // Looks at the first spot only; a second one in the frame is ignored. If the inverse gives no
  // point, the far-off fallback makes the caller's distance checks fail too instead of passing by
  // chance.
  auto p = m.toScreen(d.u1(), d.v1());
  EXPECT_TRUE(p.has_value());
  return p.value_or(ScreenPoint{-1e9, -1e9});
}

// Each script is compared frame by frame with a pattern string, so the pattern also fixes the
// frame counts: a tap is 3 frames unless told otherwise, a triple tap is three such taps with 2
// empty frames between them (3 * 3 + 2 * 2 = 13), and a target is 3 empty frames followed by 8
// with the spot.
TEST(PenSession, ActionsMakeTheirFrames) {
  struct Case {
    const char* script;
    const char* pattern;  // S: a spot near (300, 200), N: no spot
    bool exact;           // every spot exactly at (300, 200)
  };
  const Case cases[] = {
      {"touch 300 200 4", "SSSS", true},
      {"hold 300 200 2", "SS", true},
      {"tap 300 200", "SSS", true},
      {"tap 300 200 5", "SSSSS", true},
      {"tripletap 300 200", "SSSNNSSSNNSSS", false},
      {"target 300 200", "NNNSSSSSSSS", true},
      {"lift 3", "NNN", true},
      {"touch 300 200 2\nlift 1\ntap 300 200 1", "SSNS", true},
      {"drag 300 200 300 200 2", "SS", true},
  };
  const CameraModel ideal = model();
  // Rounded to the steps a frame can carry, so that the decoded position can be compared for
  // equality.
  const CameraPoint expected = quantize(ideal.toCamera(300, 200));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const PenSessionParse parsed = parsePenSession(c.script);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const auto frames = parsed.session.frames(ideal);
    // Must stop the test on a mismatch, because the loop below indexes the pattern by frame
    // number.
    ASSERT_EQ(frames.size(), std::string(c.pattern).size());
    EXPECT_EQ(parsed.session.frameCount(), static_cast<int64_t>(frames.size()));
    bool firstSpot = true;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const DecodedFrame d = decodeOrFail(frames[i]);
      if (c.pattern[i] == 'N') {
        EXPECT_FALSE(d.data);
        continue;
      }
      ASSERT_TRUE(d.firstSpot());
      EXPECT_FALSE(d.secondSpot());
      EXPECT_EQ(d.byte8, kFirstSpotByte);
      // In the triple tap only the very first spot has to be exact. Later ones may lie up to 2
      // pixels from the target, with 0.1 more for rounding to the frame's steps.
      if (c.exact || firstSpot) {
        EXPECT_EQ(d.u1(), expected.u);
        EXPECT_EQ(d.v1(), expected.v);
      } else {
        const ScreenPoint p = onScreen(ideal, d);
        EXPECT_LE(std::hypot(p.x - 300, p.y - 200), 2.0 + 0.1);
      }
      firstSpot = false;
    }
  }
}

// With a second spot even a lift sends full data frames instead of the bare marker: its first spot
// is absent, so byte 8 and the first position are 0 and byte 9 is the second spot's byte alone.
TEST(PenSession, SecondSpotRidesAlongEveryFrameOfItsAction) {
  const CameraModel ideal = model();
  const CameraPoint pen = quantize(ideal.toCamera(300, 200));
  const CameraPoint other = quantize(ideal.toCamera(700, 500));
  struct Case {
    const char* script;
    size_t frames;
    bool firstSpot;
    CameraPoint first, second;
  };
  // The camera action's positions are camera readings for both spots and skip the model, so they
  // are expected as written. The other actions give screen pixels for both spots, which the model
  // converts.
  const Case cases[] = {
      {"touch 300 200 2 second 700 500", 2, true, pen, other},
      {"tap 300 200 second 700 500", 3, true, pen, other},
      {"lift 2 second 700 500", 2, false, {0, 0}, other},
      {"camera 1200 50 2 second 10 20.5", 2, true, {1200, 50}, {10, 20.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const PenSessionParse parsed = parsePenSession(c.script);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const auto frames = parsed.session.frames(ideal);
    ASSERT_EQ(frames.size(), c.frames);
    for (const auto& f : frames) {
      const DecodedFrame d = decodeOrFail(f);
      ASSERT_TRUE(d.data);
      EXPECT_EQ(d.firstSpot(), c.firstSpot);
      EXPECT_TRUE(d.secondSpot());
      EXPECT_EQ(d.byte9, static_cast<uint8_t>(d.byte8 + kSecondSpotByte));
      EXPECT_EQ(d.u1(), c.first.u);
      EXPECT_EQ(d.v1(), c.first.v);
      EXPECT_EQ(d.u2(), c.second.u);
      EXPECT_EQ(d.v2(), c.second.v);
    }
  }

  // A triple tap's second light shines through its gaps too.
  const PenSession triple = PenSession().tripleTap(300, 200).second(700, 500);
  for (const auto& f : triple.frames(ideal)) {
    const DecodedFrame d = decodeOrFail(f);
    EXPECT_TRUE(d.secondSpot());
    EXPECT_EQ(d.u2(), other.u);
  }
}

// Both ends are included, so 9 frames make 8 equal steps: 800 / 8 = 100 pixels in X and 600 / 8 =
// 75 in Y. The spacing is measured on the screen after the inverse mapping, so it must hold for
// each preset whatever its mapping does to distances in camera readings.
TEST(PenSession, DragMovesInAStraightLineFromStartToEnd) {
  for (const char* preset : {"ideal", "harsh"}) {
    SCOPED_TRACE(preset);
    const CameraModel m = model(preset);
    constexpr int kFrames = 9;
    const auto frames = PenSession().drag(100, 100, 900, 700, kFrames).frames(m);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const CameraPoint start = quantize(m.toCamera(100, 100));
    const CameraPoint end = quantize(m.toCamera(900, 700));
    EXPECT_EQ(decodeOrFail(frames.front()).u1(), start.u);
    EXPECT_EQ(decodeOrFail(frames.front()).v1(), start.v);
    EXPECT_EQ(decodeOrFail(frames.back()).u1(), end.u);
    EXPECT_EQ(decodeOrFail(frames.back()).v1(), end.v);
    for (int k = 0; k < kFrames; ++k) {
      SCOPED_TRACE(k);
      // Evenly spaced on the screen, to within the reading's resolution.
      const ScreenPoint p = onScreen(m, decodeOrFail(frames[k]));
      EXPECT_NEAR(p.x, 100 + 100.0 * k, 0.15);
      EXPECT_NEAR(p.y, 100 + 75.0 * k, 0.15);
    }
  }
}

// The optional last number of camera and words is a frame count. The words line ends in 2 and so
// yields two identical frames, which with one camera frame and one bytes frame makes 4. A bytes
// line is a single frame however many bytes it lists, in decimal or hex.
TEST(PenSession, RawReadingsGoOutAsTheyAre) {
  const PenSessionParse parsed = parsePenSession(
      "camera 1000 799.9375\n"
      "words 0x1000 0x800 0x800 0x1000 0 7 2\n"
      "bytes 0x42 0xFE 1 255\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const auto frames = parsed.session.frames(model());
  ASSERT_EQ(frames.size(), 4u);
  const DecodedFrame reading = decodeOrFail(frames[0]);
  EXPECT_EQ(reading.u1(), 1000);
  EXPECT_EQ(reading.v1(), 799.9375);
  EXPECT_FALSE(reading.secondSpot());
  for (int i : {1, 2}) {
    const DecodedFrame w = decodeOrFail(frames[i]);
    EXPECT_EQ(w.a, 0x1000);
    EXPECT_EQ(w.b, 0x800);
    EXPECT_EQ(w.c, 0x800);
    EXPECT_EQ(w.d, 0x1000);
    EXPECT_EQ(w.byte8, 0);
    EXPECT_EQ(w.byte9, 7);
  }
  EXPECT_EQ(frames[3], (std::vector<uint8_t>{0x42, 0xFE, 1, 255}));
}

// The appended session's actions join the list one by one, so the last action is its target and
// not the whole appended part. The target's leading empty frames get the second spot as well,
// while the touch and the lift before it stay as they were.
TEST(PenSession, SecondAppliesToTheLastActionOnly) {
  const CameraModel ideal = model();
  const auto frames = PenSession()
                          .touch(300, 200, 1)
                          .append(PenSession().lift(1).target(400, 300))
                          .second(10, 10)
                          .frames(ideal);
  ASSERT_EQ(frames.size(), 1u + 1u + kTargetLiftFrames + kTargetTouchFrames);
  EXPECT_FALSE(decodeOrFail(frames[0]).secondSpot());
  EXPECT_FALSE(decodeOrFail(frames[1]).data);
  for (size_t i = 2; i < frames.size(); ++i) EXPECT_TRUE(decodeOrFail(frames[i]).secondSpot());
  // With no action to attach to, second() adds nothing, not even an action of its own.
  EXPECT_TRUE(PenSession().second(1, 1).empty());
}

// Counts up from 0, so even 65 bytes stay below 256 and the only fault in that line is its length.
std::string manyBytes(int n) {
  std::string line = "bytes";
  for (int i = 0; i < n; ++i) line += " " + std::to_string(i);
  return line;
}

// Covers the edges of what is accepted: comments, blank lines, tabs, CRLF endings and exponents,
// the largest frame count of 1000000, and the largest readings the words can hold, 65535 / 32 =
// 2047.96875 and 65535 / 16 = 4095.9375. The test asks only for counts and never builds the
// million frames itself.
TEST(PenSessionText, GoodScriptsAndTheirFrameCounts) {
  struct Case {
    std::string text;
    int64_t frames;
  };
  const Case cases[] = {
      {"# only a comment\n\n   \n", 0},
      {"touch 1 2 3 # and a comment", 3},
      {"\ttouch\t1.5\t-2e1\t3\r\n", 3},
      {"tap 1 2\ntap 1 2 4\n", 7},
      {"tripletap 5 5", 13},
      {"target 5 5 second 1 1", 11},
      {"drag 0 0 10 10 2", 2},
      {"lift 1000000", 1000000},
      {"lift 2", 2},
      {"camera 2047.96875 4095.9375", 1},
      {"camera 0 0 3 second 2047 4095", 3},
      {"words 65535 0xFFFF 0 0 255 0 3", 3},
      {"hold 100000 -100000 1", 1},
      {manyBytes(64), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PenSessionParse parsed = parsePenSession(c.text);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.errorLine, 0);
    EXPECT_EQ(parsed.session.frameCount(), c.frames);
  }
}

TEST(PenSessionText, FaultsNameTheirLine) {
  struct Case {
    std::string text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"touch 10 20", 1, "missing frame count"},
      {"# c\n\ntouch 1 2 3\nbogus 1", 4, "unknown action 'bogus'"},
      {"TOUCH 1 2 3", 1, "unknown action"},
      {"tap 1 2 3 4", 1, "unexpected '4'"},
      {"touch nan 1 3", 1, "not a finite number"},
      {"touch 1 inf 3", 1, "not a finite number"},
      {"touch 1e999 1 3", 1, "too large or too small"},
      {"touch 1x 1 3", 1, "not a number"},
      {"touch 100001 0 1", 1, "outside"},
      {"lift 0", 1, "frame count"},
      {"lift -1", 1, "frame count"},
      {"lift 1000001", 1, "frame count"},
      {"lift 99999999999999999999999", 1, "frame count"},
      {"lift 2.5", 1, "frame count"},
      {"lift 0x10", 1, "frame count"},
      {"touch 1 2 3\n\n# fine\ntap 1 2 0", 4, "frame count"},
      {"lift 2\r\nlift\r\n", 2, "missing frame count"},
      {"drag 0 0 10 10 1", 1, "frame count"},
      {"touch 1 2 3 second 4", 1, "missing second Y"},
      {"touch 1 2 3 second 4 5 second 6 7", 1, "unexpected 'second'"},
      {"camera 2048 0", 1, "outside"},
      {"camera -1 0", 1, "outside"},
      {"camera 1 4096", 1, "outside"},
      {"camera 1 1 1 second 1 4096", 1, "outside"},
      {"words 65536 0 0 0 0 0", 1, "A must be"},
      {"words 1 2 3 4 5 256", 1, "S2 must be"},
      {"words 1 2 3 4 5", 1, "missing S2"},
      {"words 1 2 3 4 5 6 second 1 2", 1, "takes no second"},
      {"bytes", 1, "missing byte"},
      {"bytes 256", 1, "byte must be"},
      {"bytes 1 second 2 3", 1, "takes no second"},
      {manyBytes(65), 1, "at most 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PenSessionParse parsed = parsePenSession(c.text);
    EXPECT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.errorLine, c.line);
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
    EXPECT_TRUE(parsed.session.empty());
  }
}

// Lines made of the grammar's words and some junk in any order: every one is read or refused
// with its line number, never anything worse.
TEST(PenSessionText, JumbledLinesAreReadOrRefused) {
  // Mixes valid words with numbers at or past the limits, stray tabs and carriage returns, an
  // empty word and a byte that is not ASCII.
  const std::vector<std::string> words = {
      "touch", "hold",   "tap", "tripletap", "drag", "target", "lift", "camera", "words",
      "bytes", "second", "#",   "1",         "0",    "-3.5",   "1e9",  "0x1F",   "nan",
      "65536", "1e-300", "\t",  "\r",        "2",    "x",      "",     "\xff"};
  // The fixed seed, with plain remainders instead of a library distribution, gives the same texts
  // on every platform, so a failing round can be repeated.
  std::mt19937 random(20260501);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(random() % 4);
    for (int l = 0; l < lines; ++l) {
      const int n = static_cast<int>(random() % 9);
      for (int w = 0; w < n; ++w) text += words[random() % words.size()] + " ";
      text += '\n';
    }
    SCOPED_TRACE(text);
    const PenSessionParse parsed = parsePenSession(text);
    if (parsed.ok()) {
      ASSERT_EQ(parsed.errorLine, 0);
    } else {
      ASSERT_GE(parsed.errorLine, 1);
      ASSERT_LE(parsed.errorLine, lines);
      ASSERT_TRUE(parsed.session.empty());
    }
    // A count such as 65536 is valid for many actions, and building that many frames in thousands
    // of rounds would be slow. A refused text has an empty session and passes through here with no
    // frames to check.
    if (parsed.session.frameCount() > 1000) continue;
    for (const auto& f : parsed.session.frames(model())) ASSERT_FALSE(f.empty());
  }
}

TEST(PenSessionText, ReadsAFile) {
  // The inner blocks below close the stream before the file is read, so its content has reached
  // the disk. The second block replaces the first content, since opening an ofstream truncates.
  const std::string path = ::testing::TempDir() + "pen_session_test.txt";
  {
    std::ofstream file(path);
    file << "# a session\ntap 10 10\nlift 2\n";
  }
  const PenSessionParse good = readPenSessionFile(path);
  EXPECT_TRUE(good.ok()) << good.error;
  EXPECT_EQ(good.session.frameCount(), 5);
  {
    std::ofstream file(path);
    file << "tap 10 10\nlift 2\nlift two\n";
  }
  const PenSessionParse bad = readPenSessionFile(path);
  EXPECT_EQ(bad.errorLine, 3);
  EXPECT_FALSE(bad.ok());
  std::remove(path.c_str());

  // The file is gone by now. A file that can't be read is an error without a line, so errorLine
  // stays 0 and only ok() tells it apart from a good session.
  const PenSessionParse missing = readPenSessionFile(path);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.errorLine, 0);
}

}  // namespace
}  // namespace penwise::vu
