// The calibration thread on a recording display, the tracking thread's side played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/calibration/calibration_flags.h"
#include "engine/calibration/calibration_procedure.h"
#include "engine/config/settings.h"
#include "engine/device/desktop_flags.h"
#include "engine/device/services.h"
#include "engine/device/slate_hid_controller.h"
#include "engine/pointer/frame_dispatch.h"
#include "engine/position/reference_grid.h"
#include "engine/tracking/tracking_loop.h"
#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/recording_events.h"
#include "platform/screen.h"
#include "recording_display.h"

namespace penwise::test {
namespace {

using namespace std::chrono_literals;

// The grid of these tests: 3 rows and 4 columns on 1200 × 900 with a margin divisor of 4. The
// outer targets lie 1200 / 4 / 4 = 75 and 900 / 3 / 4 = 75 pixels in; the steps are
// (1200 − 150) / 3 = 350 and (900 − 150) / 2 = 375.
constexpr int kRows = 3, kColumns = 4, kSide = 4;
// Each column is 75 + 350 * c, so the last lies at 1125, 75 pixels from the right edge.
constexpr float kColumnX[kColumns] = {75, 425, 775, 1125};
// From the top: 900 − 75 = 825, then 375 less for each row down.
constexpr float kRowYTopFirst[kRows] = {825, 450, 75};  // window coordinates, y upward

// Polls every millisecond until done() holds or the bound has passed. The bound is real time from
// steady_clock, so the platform's time scale does not shorten it. The condition is tested before
// the clock, so one that already holds succeeds at once.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether the target drawn `k`-th (from 0) has flashed at least once since.
bool flashedAfterTarget(const RecordingDisplay::Calls& calls, size_t k) {
  size_t drawn = 0;
  for (const auto& c : calls) {
    // The increment runs for every blue target, whether or not it is the one asked for. With k = 2
    // the third blue draw takes drawn from 2 to 3, and only flashes seen while drawn is 3 count; a
    // fourth target makes it 4 and ends the window.
    if (c.what == "drawBlueCalPoint" && drawn++ == k) continue;
    if (drawn == k + 1 && c.what == "flashBluePoint") return true;
  }
  return false;
}

// Ends a run that a failed check left behind, before the display it draws on goes away.
struct RunEnder {
  ~RunEnder() { SlateHIDController::sharedHIDController()->endCalibrationThread(); }
};

// Runs the real calibration thread while the test plays its partners. As the tracking thread it
// answers through gCalibration: it takes CalibBStart, sets startDraw once the unit is ready,
// raises gotoNextCalibratePos for each target and at the end gives blockStore. As the main thread
// it runs the mainThread queue, without which the end message is never delivered. The display
// records each call for later comparison.
class CalibrationProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setTimeScale(0.02);
    gServices = {};
    gServices.mainThread = &mainThread;
    gServices.notifications = &center;
    gServices.mainScreen = &screen;
    macosx10_3 = false;
    // Settings, grids and hand-over flags are globals that outlive a test, so each test starts
    // them afresh.
    gSettings = EngineSettings{};
    gPixelGrid = PixelGrid{};
    gGrid = ReferenceGrid{};
    auto& f = gCalibration;
    f.CalibBStart = 0;
    f.InCalibB = 0;
    f.startDraw = 0;
    f.gotoNextCalibratePos = 0;
    controller = SlateHIDController::sharedHIDController();
    installTrackingLoop();
    controller->setCalibrationDisplay(&display);
    controller->registerCalibrationObservers();
    // Counts announcements rather than noting one, so that the tests can tell a run announced
    // twice from a run announced once.
    center.addObserver("HIDCalibrateSucceed", [this] { ++endMessages; });
  }

  // The order matters: the calibration thread ends first, so that it can no longer draw or queue
  // anything; what it queued is then run while observers and services are still there; only after
  // that are the observers, the display and the services taken away.
  void TearDown() override {
    controller->endCalibrationThread();
    mainThread.drain();
    controller->unregisterCalibrationObservers();
    controller->setCalibrationDisplay(nullptr);
    macosx10_3 = false;
    gServices = {};
  }

  // The application's part: the grid in the settings and on the display.
  void prepareGrid() {
    // refNx counts columns and refNy rows, while initHidControlData takes the rows first. Swapping
    // either pair would give a 4 by 3 grid instead of 3 by 4.
    gSettings.refNx = kColumns;
    gSettings.refNy = kRows;
    gGrid.scrX = 1200;
    gGrid.scrY = 900;
    controller->initHidControlData(kRows, kColumns, kSide);
  }

  // The tracking thread's part: the sampler takes the request, and prepares the unit.
  static void takeRequest() {
    // The wait proves that the calibration thread has made its request; clearing CalibBStart then
    // marks it as taken. InCalibB is left at 1, and the tests of failed runs check that the code
    // under test brings it back to 0. A failed ASSERT leaves only this function, so callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(eventually([] { return gCalibration.CalibBStart.load() == 1; }));
    gCalibration.CalibBStart = 0;
    gCalibration.InCalibB = 1;
  }
  // Kept apart from takeRequest so that a test can cancel in between, while the unit is still
  // being prepared and no target has been drawn.
  static void letDraw() { gCalibration.startDraw = 1; }
  // Reports target k (from 0) done once it is drawn and flashing; returns when the calibration
  // thread has moved on.
  void sampleTarget(const RecordingDisplay& shown, size_t k) {
    // Waiting for the flash makes sure that the report is for target k and not for the one before.
    ASSERT_TRUE(shown.waitUntil([k](const auto& calls) { return flashedAfterTarget(calls, k); }))
        << "target " << k;
    gCalibration.gotoNextCalibratePos = 1;
    // The calibration thread answers by setting the flag back to 0. Going on without that could
    // raise the flag for the next target while this report is still unread, and two reports would
    // count as one.
    ASSERT_TRUE(eventually([] { return gCalibration.gotoNextCalibratePos.load() == 0; }));
  }

  // The tracking thread's part of a whole run: takes the request, prepares the unit and samples
  // every target; returns once the calibration thread has hidden its window after the last.
  void sampleEveryTarget(const RecordingDisplay& shown) {
    ASSERT_NO_FATAL_FAILURE(takeRequest());
    letDraw();
    for (size_t k = 0; k < kRows * kColumns; ++k) {
      ASSERT_NO_FATAL_FAILURE(sampleTarget(shown, k));
    }
    // By now targets have been drawn, so calls is not empty and back() is valid.
    ASSERT_TRUE(shown.waitUntil([](const auto& calls) { return calls.back().what == "hide"; }));
  }

  // Runs queued main-thread work on the test's own thread until n messages have come, or gives up
  // after 20 seconds. The count is since endMessages was last zeroed, so tests that loop over
  // cases reset it for each.
  bool waitForEndMessage(int n = 1) {
    return mainThread.runUntil([&] { return endMessages >= n; }, 20s);
  }

  // What a finished run must leave behind, however it ended: a stop, a request or a target report
  // still set here would be taken by the next run as its own. InCalibB is not among them; the
  // tests that need it check it themselves.
  void expectFlagsCleared() {
    EXPECT_FALSE(CalibrationProcedure::shared().StopCalibration);
    EXPECT_FALSE(CalibrationProcedure::shared().isFlashCalPoint);
    EXPECT_EQ(gCalibration.gotoNextCalibratePos.load(), 0);
    EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
  }

  platform::QueueDispatcher mainThread;
  platform::NotificationCenter center;
  platform::FixedScreen screen{{1200, 900}};
  RecordingDisplay display;
  SlateHIDController* controller = nullptr;
  int endMessages = 0;  // main thread only
  platform::DiagCapture log;
};

// Picks the per-target lines out of the log and cuts them down to row and column. The prefix is 17
// characters and the suffix, a space and 19 dashes, is 20, so "calibrateThread: 2 0
// -------------------" gives "2 0". The End line has the same shape and is left out by name.
std::vector<std::string> progressLines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("calibrateThread: ") && line.ends_with(" -------------------") &&
        line != "calibrateThread: End -------------------")
      found.push_back(line.substr(17, line.size() - 17 - 20));
  return found;
}

TEST_F(CalibrationProcedureTest, AThreeByFourRunShowsTheTargetsTopRowFirstAndSucceeds) {
  struct Case {
    const char* name;
    bool windowPath;
    BlockStore store;  // the unit's answer to the block, as the sampler reports it
  };
  // No path presses a button of its own between targets: on the window path a press would
  // click wherever the pointer is.
  const Case cases[] = {
      {"pointer-event path, block stored", false, kBlockStored},
      {"window path, block stored", true, kBlockStored},
      {"the unit refuses the block: the run succeeds unstored", false, kBlockNotStored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay shown;
    RunEnder ender;
    // Declared after shown and so destroyed before it: if a check returns early, the run is ended
    // while its display still exists.
    platform::RecordingEvents events;
    gServices.windowEvents = &events;
    macosx10_3 = c.windowPath;
    controller->setCalibrationDisplay(&shown);
    // Starts from false, so that a success seen below must come from this run.
    CalibrationProcedure::shared().CalibrationSucceed = false;
    log.clear();
    endMessages = 0;

    prepareGrid();
    EXPECT_EQ(log.count("initHidCtrlData: scrW=1200.000000, CalCol=4, sideSpace=4, col=4, "
                        "xStep=350.000000, yStep=375.000000\n"),
              1u);
    ASSERT_TRUE(controller->startCalibrate());
    // The run is not over until the unit has answered the block.
    ASSERT_NO_FATAL_FAILURE(sampleEveryTarget(shown));
    EXPECT_TRUE(controller->isCalibrating());
    EXPECT_EQ(gCalibration.runReportPending.load(), 1);
    // The answer that the calibration thread is waiting for. Until it is set, the window is hidden
    // but the run is still on.
    gCalibration.blockStore = c.store;
    ASSERT_TRUE(eventually([&] { return !controller->isCalibrating(); }));
    // Only the main thread announces the end.
    EXPECT_EQ(endMessages, 0);
    ASSERT_TRUE(waitForEndMessage());
    // Runs whatever is still queued, so that a second end message would show up in the count
    // below.
    mainThread.drain();
    EXPECT_EQ(endMessages, 1);
    EXPECT_TRUE(controller->calibrationSucceed());
    // Success and storage are separate results: when the unit refuses the block,
    // calibrationSucceed is true and calibrationStored false.
    EXPECT_EQ(controller->calibrationStored(), c.store == kBlockStored);
    EXPECT_EQ(gCalibration.runReportPending.load(), 0);
    expectFlagsCleared();

    auto calls = shown.calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].what, "prepare");
    EXPECT_EQ(calls[1].what, "show");
    EXPECT_EQ(calls[calls.size() - 2].what, "emptyContent");
    EXPECT_EQ(calls.back().what, "hide");
    std::vector<DisplayCall> drawn, expected;
    for (float y : kRowYTopFirst)
      for (float x : kColumnX) {
        // Drawing positions lie 8 pixels left of and below the target's centre, so the first
        // target, at (75, 825), is drawn at (67, 817). Blue marks a target that waits, black the
        // same target once done.
        expected.push_back({"drawBlueCalPoint", x - 8, y - 8});
        expected.push_back({"drawBlackCalPoint", x - 8, y - 8});
      }
    bool waiting = false;
    // Skips prepare and show at the front and emptyContent and hide at the back, which are checked
    // above.
    for (size_t i = 2; i + 2 < calls.size(); ++i) {
      const auto& call = calls[i];
      // The number of flashes depends on timing, so they stay out of the exact comparison. All
      // that is required is that each falls between a target's blue draw and its black one.
      if (call.what == "flashBluePoint") {
        EXPECT_TRUE(waiting) << "a flash with no target waiting, call " << i;
        continue;
      }
      waiting = call.what == "drawBlueCalPoint";
      drawn.push_back(call);
    }
    EXPECT_EQ(drawn, expected);

    // The first column's x, 75, comes up once in each of the 3 rows; the top row's y, 825, once in
    // each of the 4 columns.
    EXPECT_EQ(log.count("xStep=350.000000, scrW=1200.000000, CalCol=4, sideSpace=4 -- "
                        "75.000000\n"),
              size_t{kRows});
    EXPECT_EQ(log.count("yStep=375.000000, scrH=900.000000, CalRow=3, sideSpace=4 -- "
                        "825.000000\n"),
              size_t{kColumns});
    std::string text = log.text();
    std::vector<std::string> progress;
    // The log numbers rows from the bottom, so the top row, drawn first, is row 2: the list runs
    // from "2 0" to "0 3".
    for (int r = kRows - 1; r >= 0; --r)
      for (int col = 0; col < kColumns; ++col)
        progress.push_back(std::to_string(r) + " " + std::to_string(col));
    EXPECT_EQ(progressLines(text), progress);
    auto at = [&](const char* needle) { return text.find(needle); };
    EXPECT_LT(at("Start calibrate rootine. \n"), at("start Calibrate. \n"));
    EXPECT_LT(at("start Calibrate. \n"), at("calibrateThread: 2 0 -"));
    // Needed besides the order check below: npos is the largest size_t, so a missing End line
    // would pass EXPECT_GT.
    EXPECT_NE(at("calibrateThread: End -------------------\n"), std::string::npos);
    EXPECT_GT(at("calibrateThread: End -------------------\n"), at("calibrateThread: 0 3 -"));
    EXPECT_EQ(log.count("calibrate failed"), 0u);

    // The virtual grid of this run: margins 1024 / 4 / 4 = 64 and 768 / 3 / 4 = 64.
    const double xs[kColumns] = {64, 64 + 896 / 3.0, 64 + 2 * 896 / 3.0, 960};
    // The step down is (768 − 128) / 2 = 320, which gives 64, 384 and 704.
    const double ys[kRows] = {64, 384, 704};
    for (int i = 0; i < kColumns; ++i) EXPECT_NEAR(gGrid.Xs[i], xs[i], 1e-9);
    for (int j = 0; j < kRows; ++j) EXPECT_NEAR(gGrid.Ys[j], ys[j], 1e-9);
    // This ratio takes virtual units to pixels: 64 * 1.171875 = 75, the first column on the
    // screen.
    EXPECT_DOUBLE_EQ(gGrid.scrRx, 1200 / 1024.0);

    // The window path states both buttons up after each target, which presses nothing.
    std::vector<std::string> releases;
    // Twelve releases, one for each target. On the pointer-event path the list stays empty, so a
    // single posted event fails the comparison.
    if (c.windowPath) releases.assign(kRows * kColumns, "post -500.000 -500.000 0 2 0 0");
    EXPECT_EQ(events.lines(), releases);
  }
}

TEST_F(CalibrationProcedureTest, ARunWhoseUnitGoesBeforeTheBlockIsStoredIsNotASuccess) {
  struct Case {
    const char* name;
    bool answered;   // the unit answered the block just before the end
    bool byRemoval;  // the application's stopCalibrate rather than the tracking thread's end
  };
  const Case cases[] = {
      {"the tracking thread ends before the answer", false, false},
      {"the unit is removed before the answer", false, true},
      {"the tracking thread ends just after the answer", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay shown;
    RunEnder ender;
    controller->setCalibrationDisplay(&shown);
    // A success left from an earlier run, which the unanswered cases must turn into false.
    CalibrationProcedure::shared().CalibrationSucceed = true;
    log.clear();
    endMessages = 0;

    prepareGrid();
    ASSERT_TRUE(controller->startCalibrate());
    ASSERT_NO_FATAL_FAILURE(sampleEveryTarget(shown));
    // The end follows at once, so the calibration thread may find the answer and the end together.
    // The answer has to win: a block already stored counts as a success.
    if (c.answered) gCalibration.blockStore = kBlockStored;
    if (c.byRemoval)
      controller->stopCalibrate();
    else
      leaveCalibrationMode();
    ASSERT_TRUE(waitForEndMessage());
    mainThread.drain();
    EXPECT_EQ(endMessages, 1);
    // With all twelve targets sampled in every case, the answer alone decides the result.
    EXPECT_EQ(controller->calibrationSucceed(), c.answered);
    EXPECT_EQ(controller->calibrationStored(), c.answered);
    EXPECT_EQ(log.count("calibrate failed\n"), c.answered ? 0u : 1u);
    expectFlagsCleared();
    EXPECT_EQ(gCalibration.InCalibB.load(), 0);
  }
}

TEST_F(CalibrationProcedureTest, ACancelEndsTheRunAsFailedAndClearsTheHandOver) {
  struct Case {
    const char* name;
    int targetsDone;  // -1: cancelled before the first target is drawn
    bool requestTaken;
    bool byRemoval;  // stopCalibrate rather than Escape
  };
  const Case cases[] = {
      {"Escape while the unit is prepared", -1, true, false},
      {"Escape before the tracking thread took the request", -1, false, false},
      {"removal while the unit is prepared", -1, true, true},
      {"Escape while the third target flashes", 2, true, false},
      {"removal while the third target flashes", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay shown;
    RunEnder ender;
    controller->setCalibrationDisplay(&shown);
    // The last run succeeded; this one must not say so.
    CalibrationProcedure::shared().CalibrationSucceed = true;
    log.clear();
    endMessages = 0;

    prepareGrid();
    ASSERT_TRUE(controller->startCalibrate());
    // When the request is not taken, CalibBStart is still 1 at the cancel, and expectFlagsCleared
    // below checks that the run withdraws it. Otherwise the tracking thread would later start a
    // calibration that nobody is running.
    if (c.requestTaken) {
      ASSERT_NO_FATAL_FAILURE(takeRequest());
    }
    if (c.targetsDone >= 0) {
      letDraw();
      for (int k = 0; k < c.targetsDone; ++k) {
        ASSERT_NO_FATAL_FAILURE(sampleTarget(shown, k));
      }
      ASSERT_TRUE(shown.waitUntil([&](const auto& calls) {
        return flashedAfterTarget(calls, static_cast<size_t>(c.targetsDone));
      }));
    } else {
      // startDraw has not been set for this run, so no target can be waited for; the window being
      // shown is the sign that the run is under way.
      ASSERT_TRUE(shown.waitUntil([](const auto& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const DisplayCall& d) { return d.what == "show"; });
      }));
    }
    if (c.byRemoval)
      controller->stopCalibrate();
    else
      center.post("CancelCalibrating");
    ASSERT_TRUE(waitForEndMessage());
    mainThread.drain();
    EXPECT_EQ(endMessages, 1);

    EXPECT_FALSE(controller->calibrationSucceed());
    expectFlagsCleared();
    EXPECT_EQ(gCalibration.InCalibB.load(), 0);
    // The target that was flashing at the cancel was drawn blue but never black: with two targets
    // done there are three blue draws and two black ones.
    const size_t waitingTargets = c.targetsDone >= 0 ? c.targetsDone + 1 : 0;
    EXPECT_EQ(shown.count("drawBlueCalPoint"), waitingTargets);
    EXPECT_EQ(shown.count("drawBlackCalPoint"), c.targetsDone >= 0 ? size_t(c.targetsDone) : 0);
    auto calls = shown.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].what, "emptyContent");
    EXPECT_EQ(calls.back().what, "hide");
    EXPECT_EQ(log.count("calibrate failed\n"), 1u);
    // This line belongs to the start of drawing, so a run cancelled while the unit is prepared
    // must not log it.
    EXPECT_EQ(log.count("start Calibrate. \n"), c.targetsDone >= 0 ? 1u : 0u);
    // Only stopCalibrate logs this; Escape comes in as a notification and leaves no such line.
    EXPECT_EQ(log.count("stop calibrate.\n"), c.byRemoval ? 1u : 0u);
    EXPECT_EQ(log.count("calibrateThread: End"), 0u);
  }
}

TEST_F(CalibrationProcedureTest, OneRunAtATimeAndExitEndsARunThatWaitsForATouch) {
  prepareGrid();
  ASSERT_TRUE(controller->startCalibrate());
  ASSERT_NO_FATAL_FAILURE(takeRequest());
  EXPECT_FALSE(controller->startCalibrate());
  // The refused start asked the tracking thread for nothing.
  EXPECT_EQ(gCalibration.CalibBStart.load(), 0);
  // The refused start must not log a beginning either, so the count stays at the first run's one.
  EXPECT_EQ(log.count("Start calibrate rootine. \n"), 1u);

  center.post("CancelCalibrating");
  ASSERT_TRUE(waitForEndMessage());
  // The end announced, the next run may start.
  ASSERT_TRUE(controller->startCalibrate());
  ASSERT_NO_FATAL_FAILURE(takeRequest());
  letDraw();
  ASSERT_TRUE(display.waitUntil([](const auto& calls) { return flashedAfterTarget(calls, 0); }));

  controller->endCalibrationThread();
  // Checked with no wait in between: endCalibrationThread returns only after the run is over.
  EXPECT_FALSE(controller->isCalibrating());
  // One failure for the run that was cancelled and one for the run ended here.
  EXPECT_EQ(log.count("calibrate failed\n"), 2u);
  EXPECT_EQ(display.calls().back().what, "hide");
}

TEST_F(CalibrationProcedureTest, AStopAskedForWithNoRunOnIsNotForTheNextRun) {
  // A removal after the last target and a late Escape.
  controller->stopCalibrate();
  center.post("CancelCalibrating");
  prepareGrid();
  ASSERT_TRUE(controller->startCalibrate());
  ASSERT_NO_FATAL_FAILURE(takeRequest());
  letDraw();
  // Reaching a flashing target shows that neither stop was kept: a remembered one would have ended
  // this run before or at its first target.
  ASSERT_TRUE(display.waitUntil([](const auto& calls) { return flashedAfterTarget(calls, 0); }));
  EXPECT_TRUE(controller->isCalibrating());
  EXPECT_EQ(log.count("calibrate failed"), 0u);
}

TEST_F(CalibrationProcedureTest, TheDisplayGridChangesOnlyOnceARunHasEnded) {
  struct Case {
    const char* name;
    bool stoppedFirst;
  };
  // As the application does on a screen change during a calibration: stop, then prepare.
  const Case cases[] = {
      {"a stopped run is waited for", true},
      {"a run waiting for a touch keeps its grid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDisplay shown;
    RunEnder ender;
    controller->setCalibrationDisplay(&shown);
    gServices.mainScreen = &screen;
    prepareGrid();
    ASSERT_TRUE(controller->startCalibrate());
    ASSERT_NO_FATAL_FAILURE(takeRequest());
    letDraw();
    ASSERT_TRUE(shown.waitUntil([](const auto& calls) { return flashedAfterTarget(calls, 0); }));

    platform::FixedScreen wider{{1600, 1000}};
    gServices.mainScreen = &wider;
    if (c.stoppedFirst) controller->stopCalibrate();
    // Asks for 5 columns on the wider screen. After a stop the call waits for the run to end, so
    // prepare is recorded after hide. With a run still on, it returns and leaves grid and display
    // as they were.
    controller->initHidControlData(kRows, 5, kSide);
    auto calls = shown.calls();
    if (c.stoppedFirst) {
      EXPECT_FALSE(controller->isCalibrating());
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls[calls.size() - 3].what, "emptyContent");
      EXPECT_EQ(calls[calls.size() - 2].what, "hide");
      EXPECT_EQ(calls.back().what, "prepare");
      EXPECT_EQ(gPixelGrid.scrW, 1600.0f);
      EXPECT_EQ(gPixelGrid.CalCol, 5);
    } else {
      EXPECT_TRUE(controller->isCalibrating());
      EXPECT_EQ(shown.count("prepare"), 1u);
      EXPECT_EQ(gPixelGrid.scrW, 1200.0f);
      EXPECT_EQ(gPixelGrid.CalCol, kColumns);
      // The run is still waiting for a touch, so it is ended here, before the screen is switched
      // back.
      controller->endCalibrationThread();
    }
    // wider lives only for this pass of the loop, so the service must not keep pointing to it.
    gServices.mainScreen = &screen;
    mainThread.drain();
  }
}

}  // namespace
}  // namespace penwise::test
