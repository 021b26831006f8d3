// The pointer machines and the event steps, as frame scripts and the exact back-end calls they
// produce.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/calibration/calibration_flags.h"
#include "engine/config/settings.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/pointer/pointer_machines.h"
#include "engine/position/spot.h"
#include "platform/clock.h"
#include "tools/frame_replay.h"

namespace penwise::test {
namespace {

using Lines = std::vector<std::string>;

// "mode" and "backend" header, then the frames, each "0" or "1 X Y"; "N*frame" repeats one.
std::string script(const char* mode, const char* backend, const std::vector<std::string>& frames) {
  std::string text = std::string("mode ") + mode + "\nbackend " + backend + "\n";
  for (const std::string& f : frames) {
    // "2*1 100 100" splits at the star into the count 2 and the frame "1 100 100", which is
    // written twice. Each written line is one frame, and the replay's "F n" counts them from 1.
    size_t star = f.find('*');
    int times = star == std::string::npos ? 1 : std::stoi(f.substr(0, star));
    std::string frame = star == std::string::npos ? f : f.substr(star + 1);
    for (int i = 0; i < times; ++i) text += frame + "\n";
  }
  return text;
}

// Turns a script into the list of back-end calls. A script that does not parse is recorded with
// EXPECT, since ASSERT needs a function returning void; the empty list returned then cannot pass
// for a case that expects no calls, because the failure is already noted.
Lines replay(const std::string& text) {
  std::istringstream in(text);
  std::string error;
  auto parsed = tools::parseReplayScript(in, error);
  EXPECT_TRUE(parsed.has_value()) << error;
  if (!parsed) return {};
  return tools::replayFrames(*parsed);
}

struct Case {
  const char* name;
  const char* mode;
  const char* backend;
  std::vector<std::string> frames;
  // The complete expected output in order; an empty list means that nothing may be posted.
  Lines calls;
};

// Compares whole lists, so an extra, missing or reordered call fails the case. Expectations are
// written for a fresh start, with frame numbers beginning at 1 in each case.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(script(c.mode, c.backend, c.frames)), c.calls);
  }
}

TEST(SinglePointer, TouchesTapsAndDrags) {
  // A position is the mean of the last two spots, so a touch gives none before its second frame:
  // 100 and 102 make 101. Moves need 3 city-block pixels from the last posted point. In the drag,
  // 110 and 120 give 115, then 120 and 115 give 117.5, only 2.5 further, so no move is posted
  // until the release brings the pointer to 117. "post" lines carry x, y, the move flag, the
  // number of buttons stated, then left and, if stated, right.
  runCases({
      {"a one-frame touch posts nothing", "plain", "hid", {"1 100 100", "0"}, {}},
      {"a two-frame tap: press at the mean, bare release there",
       "plain",
       "hid",
       {"1 100 100", "1 102 100", "0"},
       {"F 2 move 101 100", "F 2 click left down 101 100", "F 3 click left up 101 100"}},
      {"the same tap on the window system",
       "plain",
       "window",
       {"1 100 100", "1 102 100", "0"},
       {"F 2 post 101.000 100.000 1 1 1", "F 3 post 101.000 100.000 0 1 0"}},
      {"2.9 city-block pixels never move the pointer",
       "plain",
       "hid",
       {"2*1 100 100", "2*1 101.5 101.4", "0"},
       {"F 2 move 100 100", "F 2 click left down 100 100", "F 5 click left up 100 100"}},
      {"3.0 city-block pixels do, and the release follows the pointer",
       "plain",
       "hid",
       {"2*1 100 100", "2*1 101.5 101.5", "0"},
       {"F 2 move 100 100", "F 2 click left down 100 100", "F 4 move 101 101", "F 5 move 101 101",
        "F 5 click left up 101 101"}},
      {"a drag follows in steps of 3 or more",
       "plain",
       "hid",
       {"2*1 100 100", "1 110 100", "1 120 100", "1 115 100", "0"},
       {"F 2 move 100 100", "F 2 click left down 100 100", "F 3 move 105 100", "F 4 move 115 100",
        "F 6 move 117 100", "F 6 click left up 117 100"}},
      {"a drag on the window system reports the button down with every move",
       "plain",
       "window",
       {"2*1 100 100", "1 110 100", "0"},
       {"F 2 post 100.000 100.000 1 1 1", "F 3 post 105.000 100.000 1 1 1",
        "F 4 post 105.000 100.000 0 1 0"}},
      // Near the origin the first release also earns the assist's click (see below).
      {"negative positions truncate toward zero",
       "plain",
       "hid",
       {"2*1 -0.7 -3.5", "0"},
       {"F 2 move 0 -3", "F 2 click left down 0 -3", "F 3 click left up 0 -3",
        "F 3 click left down 0 -3", "F 3 click left up 0 -3"}},
      {"the first release compares with a press at (0, 0) on frame 0",
       "plain",
       "hid",
       {"2*1 3 0", "0"},
       {"F 2 move 3 0", "F 2 click left down 3 0", "F 3 click left up 3 0",
        "F 3 click left down 3 0", "F 3 click left up 3 0"}},
  });
}

TEST(SinglePointer, DoubleTapAssistJudgesTheTwoPressPoints) {
  // Offset of the second press from the first, and whether the second release should earn an
  // additional click.
  struct Assist {
    double dx, dy;
    bool extraClick;
  };
  // The limits are not symmetric: 3 to the right earns the click while -3 does not. Going up, 7.9
  // in X still counts and 8 does not; in Y, 5 counts and 6 does not.
  const Assist cases[] = {
      {1, 0, false},  {-3, 0, false}, {3, 0, true},   {4, 0, true}, {8, 0, false},
      {7.9, 0, true}, {0, 2, false},  {0, -3, false}, {0, 5, true}, {0, 6, false},
  };
  for (const Assist& a : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << a.dx << " dy " << a.dy);
    std::ostringstream second;
    second << "1 " << 100 + a.dx << " " << 100 + a.dy;
    Lines calls = replay(script("plain", "hid", {"2*1 100 100", "0", "2*" + second.str(), "0"}));
    // Two taps: press and release each, plus the assist's click right after the second release.
    ASSERT_EQ(calls.size(), a.extraClick ? 8u : 6u);
    if (a.extraClick) {
      std::ostringstream at;
      // The back end gets truncated coordinates, so an offset of 7.9 is clicked at 107.
      at << static_cast<int>(100 + a.dx) << " " << static_cast<int>(100 + a.dy);
      EXPECT_EQ(calls[6], "F 6 click left down " + at.str());
      EXPECT_EQ(calls[7], "F 6 click left up " + at.str());
    }
  }
}

TEST(SinglePointer, DoubleTapAssistLooksBack24Frames) {
  // The first tap presses on frame 2; the second is released on frame 26, then on frame 27.
  for (int gap : {21, 22}) {
    SCOPED_TRACE(gap);
    Lines calls = replay(
        script("plain", "hid", {"2*1 100 100", std::to_string(gap) + "*0", "2*1 104 100", "0"}));
    // Two frames of the first touch, the gap, two of the second touch and the lift: 2 + 21 + 2 + 1
    // = 26, and 27 for a gap of 22.
    size_t releaseFrame = 2 + gap + 2 + 1;
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(calls[5], "F " + std::to_string(releaseFrame) + " click left up 104 100");
    // Counted from the press on frame 2, a release on frame 26 is 24 frames later and still earns
    // the click; on frame 27 it is 25 and does not. The offset of 4 pixels qualifies in both runs,
    // so only the time decides.
    EXPECT_EQ(calls.size(), releaseFrame - 2 <= 24 ? 8u : 6u);
  }
}

TEST(HoldForRightClick, TapsHoldsAndDrags) {
  // In this mode the first position only moves the pointer; the press is held back until the touch
  // turns out to be a tap, a drag or a hold. A tap replays at its lift without pauses, a drag
  // replays with a pause before each step and then goes on live. The hold moves on frame 2 and
  // right-clicks on frame 33, 31 frames later. In the 9-pixel case the means are 100, 102, 106.5
  // and 109: 6.5 is still inside the box, 9 is outside, so the replay starts on frame 5.
  runCases({
      {"a quick tap replays press, moves and release at its lift",
       "hold",
       "hid",
       {"1 100 100", "1 102 100", "1 104 100", "0"},
       {"F 2 move 101 100", "F 4 move 101 100", "F 4 click left down 101 100", "F 4 move 103 100",
        "F 4 move 103 100", "F 4 click left up 103 100"}},
      {"a held touch right-clicks on its 31st frame, and nothing follows",
       "hold",
       "hid",
       {"40*1 100 100", "2*0"},
       {"F 2 move 100 100", "F 33 click right down 100 100", "F 33 click right up 100 100"}},
      {"the same hold on the window system: the first move says the button is down",
       "hold",
       "window",
       {"40*1 100 100", "2*0"},
       {"F 2 post 100.000 100.000 1 1 1", "F 33 post 100.000 100.000 1 2 0 1",
        "F 33 post 100.000 100.000 0 2 0 0"}},
      {"a touch straight after a right-clicked one is ignored for its whole length",
       "hold",
       "hid",
       {"40*1 100 100", "0", "4*1 200 200", "0", "0"},
       {"F 2 move 100 100", "F 33 click right down 100 100", "F 33 click right up 100 100"}},
      {"leaving the box by 9 pixels replays the press and moves with pauses, then drags",
       "hold",
       "hid",
       {"2*1 100 100", "1 104 100", "2*1 109 100", "0"},
       {"F 2 move 100 100", "F 5 pause 5", "F 5 move 100 100", "F 5 click left down 100 100",
        "F 5 pause 5", "F 5 move 102 100", "F 5 pause 5", "F 5 move 106 100", "F 5 pause 5",
        "F 5 move 109 100", "F 6 move 109 100", "F 6 click left up 109 100"}},
      {"7 pixels in X and 6 in Y stay in the box: a tap",
       "hold",
       "hid",
       {"2*1 100 100", "2*1 107 106", "0"},
       {"F 2 move 100 100", "F 5 move 100 100", "F 5 click left down 100 100", "F 5 move 103 103",
        "F 5 move 107 106", "F 5 move 107 106", "F 5 click left up 107 106"}},
      {"7 in Y leaves it: a drag",
       "hold",
       "hid",
       {"2*1 100 100", "2*1 107 107", "0"},
       {"F 2 move 100 100", "F 4 pause 5", "F 4 move 100 100", "F 4 click left down 100 100",
        "F 4 pause 5", "F 4 move 103 103", "F 4 pause 5", "F 4 move 107 107", "F 5 move 107 107",
        "F 5 click left up 107 107"}},
      {"on the window system the assist's release does not move the pointer",
       "hold",
       "window",
       {"2*1 100 100", "0", "2*1 104 100", "0"},
       {"F 2 post 100.000 100.000 1 1 1", "F 3 post 100.000 100.000 1 1 1",
        "F 3 post 100.000 100.000 0 1 0", "F 5 post 104.000 100.000 1 1 1",
        "F 6 post 104.000 100.000 1 1 1", "F 6 post 104.000 100.000 0 1 0",
        "F 6 post 104.000 100.000 1 1 1", "F 6 pause 5", "F 6 post 104.000 100.000 0 1 0"}},
      {"the assist's extra click is a press, a pause and a release",
       "hold",
       "hid",
       {"2*1 100 100", "0", "2*1 104 100", "0"},
       {"F 2 move 100 100", "F 3 move 100 100", "F 3 click left down 100 100", "F 3 move 100 100",
        "F 3 click left up 100 100", "F 5 move 104 100", "F 6 move 104 100",
        "F 6 click left down 104 100", "F 6 move 104 100", "F 6 click left up 104 100",
        "F 6 move 104 100", "F 6 click left down 104 100", "F 6 pause 5", "F 6 move 104 100",
        "F 6 click left up 104 100"}},
  });
}

TEST(TripleTap, GestureAndEveryBreak) {
  // Three touches of three frames with two-frame gaps and a final lift: 3 + 2 + 3 + 2 + 3 + 1 =
  // 14, so the gesture completes on frame 14.
  const std::vector<std::string> tripleTap = {"1 100 100", "1 101 100", "1 102 100", "2*0",
                                              "1 103 101", "1 103 102", "1 104 102", "2*0",
                                              "1 102 100", "1 102 101", "1 103 101", "0"};
  // Appends to a copy, so the base sequence stays as it is for the other cases; the added frames
  // start at number 15.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> frames = tripleTap;
    frames.insert(frames.end(), more.begin(), more.end());
    return frames;
  };
  // Nothing is posted while a triple tap is still possible; a break then replays the stored taps
  // in a single frame. A gap breaks on its fifth empty frame: a tap on frames 1 and 2 is clicked
  // on frame 7. In the H1 case the presses lie at Y 100 and 104.5, which is within the assist's
  // reach, so the lift adds a click; in the H2 case the third press is 12 pixels away, too far for
  // it. After the right click on frame 14, frames 15 to 35 are dropped, the new touch takes 36 and
  // 37, and its click falls on the fifth empty frame, 42.
  runCases({
      {"a single-frame tap posts nothing", "gesture", "hid", {"1 100 100", "6*0"}, {}},
      {"a tap is clicked on the fifth frame of its gap (break in L0)",
       "gesture",
       "hid",
       {"1 100 100", "1 102 100", "6*0"},
       {"F 7 move 101 100", "F 7 click left down 101 100", "F 7 click left up 101 100"}},
      {"the same tap on the window system",
       "gesture",
       "window",
       {"1 100 100", "1 102 100", "6*0"},
       {"F 7 post 101.000 100.000 1 1 1", "F 7 post 101.000 100.000 0 1 0"}},
      {"a double tap: both clicks in the frame that ends the gap (break in L1)",
       "gesture",
       "hid",
       {"2*1 100 100", "0", "2*1 101 100", "5*0"},
       {"F 10 move 100 100", "F 10 click left down 100 100", "F 10 click left up 100 100",
        "F 10 move 101 100", "F 10 click left down 101 100", "F 10 click left up 101 100"}},
      {"a touch of six frames is a press, then followed live (break in H0)",
       "gesture",
       "hid",
       {"6*1 100 100", "1 110 100", "0"},
       {"F 6 move 100 100", "F 6 click left down 100 100", "F 7 move 105 100", "F 8 move 105 100",
        "F 8 click left up 105 100"}},
      {"a second touch taller than 8 pixels (break in H1); the assist judges the replays",
       "gesture",
       "hid",
       {"2*1 100 100", "0", "1 100 100", "1 100 109", "0"},
       {"F 5 move 100 100", "F 5 click left down 100 100", "F 5 click left up 100 100",
        "F 5 move 100 104", "F 5 click left down 100 104", "F 6 click left up 100 104",
        "F 6 click left down 100 104", "F 6 click left up 100 104"}},
      {"a third tap 12 pixels off breaks at its second frame (break in H2)",
       "gesture",
       "hid",
       {"2*1 100 100", "0", "2*1 100 100", "0", "2*1 112 100", "0"},
       {"F 8 move 100 100", "F 8 click left down 100 100", "F 8 click left up 100 100",
        "F 8 move 100 100", "F 8 click left down 100 100", "F 8 click left up 100 100",
        "F 8 move 112 100", "F 8 click left down 112 100", "F 9 click left up 112 100"}},
      {"a third tap of one frame completes the gesture wherever it lands",
       "gesture",
       "hid",
       {"2*1 100 100", "0", "2*1 100 100", "0", "1 500 500", "0"},
       {"F 8 click right down 100 100", "F 8 click right up 100 100"}},
      // The 21 frames after the right click are dropped, spots or not; the touch that follows
      // is a tap of its own: had the wait been a frame shorter, it would have broken a touch
      // begun at (100, 100); a frame longer, it would have been a one-frame touch.
      {"a triple tap is one right click at the first tap, then 21 dropped frames",
       "gesture",
       "hid",
       with({"21*1 100 100", "2*1 200 200", "5*0"}),
       {"F 14 click right down 100 100", "F 14 click right up 100 100", "F 42 move 200 200",
        "F 42 click left down 200 200", "F 42 click left up 200 200"}},
      {"the right click on the window system moves the cursor with its second event",
       "gesture",
       "window",
       tripleTap,
       {"F 14 post 100.000 100.000 1 2 0 1", "F 14 post 100.000 100.000 1 2 0 0"}},
  });
}

TEST(PointerMachines, SayWhatTheyDo) {
  struct Said {
    const char* mode;
    std::vector<std::string> frames;
    // The whole expected log, compared character by character, including places where a message
    // has no newline and the next one runs on behind it.
    const char* log;
  };
  // In the plain case the means are 100, 102, 107 and 115. 102 is too close to move, 107 starts
  // the move after a second "Already on" line, and 115 is logged as a move under way. In the last
  // case seven frames give six means: the first begins the stroke and the other five log "Already
  // on, not in move". The taps' strokes are logged before the "Break in" line, so the replay comes
  // ahead of that message.
  const Said cases[] = {
      {"plain",
       {"2*1 100 100", "1 104 100", "1 110 100", "1 120 100", "0"},
       "begin stroke, move to..\nAlready on, not in move\nAlready on, not in move\n"
       " -- > START, movesalready on, in move, move to ..\n"},
      {"gesture", {"2*1 100 100", "6*0"}, "-> H0\nbegin stroke, move to..\nBreak in L0\n-> IDLE\n"},
      {"gesture",
       {"2*1 100 100", "0", "2*1 100 100", "0", "1 100 100", "1 120 100", "0"},
       "-> H0\nbegin stroke, move to..\nbegin stroke, move to..\nbegin stroke, move to..\n"
       "Break in H2\n-> IDLE\n"},
      {"gesture",
       {"7*1 100 100", "0"},
       "-> H0\n-> DEF\nbegin stroke, move to..\nAlready on, not in move\n"
       "Already on, not in move\nAlready on, not in move\nAlready on, not in move\n"
       "Already on, not in move\n-> IDLE\n"},
  };
  for (const Said& c : cases) {
    SCOPED_TRACE(c.log);
    std::istringstream in(script(c.mode, "hid", c.frames));
    std::string error, log;
    auto parsed = tools::parseReplayScript(in, error);
    ASSERT_TRUE(parsed.has_value()) << error;
    // Only the log matters here; the returned calls are dropped because the other tests cover
    // them.
    tools::replayFrames(*parsed, &log);
    EXPECT_EQ(log, c.log);
  }
}

// The frame dispatch: the gesture machine wins when both right-click choices are set, and the
// frame that takes up a calibration request reaches no machine.
TEST(FrameDispatch, ChoosesOneMachinePerFrame) {
  // The machines, the dispatch, the settings and the current spot are globals that outlive a test,
  // so the state starts from a reset here.
  resetPointerMachinesForTest();
  resetFrameDispatchForTest();
  gSettings.doubleK = 1;
  gSettings.RSimu = 1;
  SPOT = {1, 100, 100};
  SignB(1);
  EXPECT_EQ(gPointer.gesture.phase, GestureState::H0);
  // The hold machine did not see the spot, although its setting is on as well; only the gesture
  // machine advanced.
  EXPECT_EQ(gPointer.hold.lastRawOn, 0);

  // The same spot is still set, so without the request this call would be the second frame of the
  // touch and tH0 would move past 1.
  gCalibration.CalibBStart = 1;
  SignB(1);
  EXPECT_EQ(gPointer.gesture.phase, GestureState::H0);  // no second frame of the touch
  EXPECT_EQ(gPointer.gesture.tH0, 1);
  // The request is used up by the frame that takes it, and the running state is set in its place.
  EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
  EXPECT_EQ(gCalibration.InCalibB.load(), 1);
  EXPECT_EQ(gDispatch.InABD, 1);
  // Puts the calibration state and the settings back, since later tests in this process share
  // them.
  gCalibration.InCalibB = 0;
  gSettings = EngineSettings{};
}

TEST(ReplayScript, RejectsWhatItCannotRead) {
  struct Bad {
    const char* text;
    const char* error;
  };
  const Bad cases[] = {
      {"", "line 1: missing \"mode\" line"},
      {"mode plain\n", "line 2: missing \"backend\" line"},
      {"mode fast\nbackend hid\n", "line 1: unknown mode \"fast\""},
      {"mode plain\nbackend usb\n", "line 2: expected \"backend hid|window\""},
      {"mode plain\nbackend hid\n1 10\n", "line 3: a spot is \"1 X Y\" with two finite numbers"},
      {"mode plain\nbackend hid\n\n1 10 nan\n",
       "line 4: a spot is \"1 X Y\" with two finite numbers"},
      {"mode plain\nbackend hid\n2 1 1\n", "line 3: a frame is \"0\" or \"1 X Y\""},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    std::istringstream in(b.text);
    std::string error;
    EXPECT_FALSE(tools::parseReplayScript(in, error).has_value());
    // The message is compared in full, line number included, so a change of wording in the parser
    // has to be made here too.
    EXPECT_EQ(error, b.error);
  }
}

}  // namespace
}  // namespace penwise::test
