// Streams pen sessions through a virtual unit: the unit asks for each frame as its camera would
// make it, while tests queue actions from their own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/virtual_unit/camera_model.h"
#include "platform/virtual_unit/pen_session.h"

namespace penwise::vu {

class VirtualUnit;

// Hands a unit its frames: the queued actions frame by frame, then frames with no spot. Tests
// queue actions from their own thread while the unit streams; the unit asks for each frame on
// its delivery path under its own lock, so the player answers from what is queued and never
// calls into the unit. Frames are made as they are played, with the camera model in force.
class PenPlayer {
 public:
  // The "ideal" camera in front of a 1024 x 768 screen.
  PenPlayer();
  // Detaching is not needed: a unit that outlives the player keeps what it needs to go on.
  ~PenPlayer();
  PenPlayer(const PenPlayer&) = delete;
  PenPlayer& operator=(const PenPlayer&) = delete;

  // Becomes the unit's frame source (replacing any other).
  void attachTo(VirtualUnit& unit);

  // False, with the model unchanged, for an unknown preset or a screen size it refuses.
  bool setCamera(std::string_view preset, int screenW, int screenH);
  CameraModel cameraModel() const;

  void play(const PenSession& session);
  // A lift of kTargetLiftFrames and a touch of kTargetTouchFrames at (x, y): a calibration
  // sampler that wants a moment without a spot and then four spots in a row takes it.
  void touchTarget(double x, double y);
  // Drops what has not been played yet.
  void clear();

  // The next frame, as the unit asks for it.
  std::vector<uint8_t> nextFrame();

  // Frames played from queued actions (not the no-spot frames of an idle player).
  uint64_t framesPlayed() const;
  // Whether every queued frame has been handed to the unit (which may not have sent it yet).
  bool idle() const;
  // Waits at most `timeout` for idle(); returns idle().
  bool waitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  struct State {
    mutable std::mutex lock;
    mutable std::condition_variable becameIdle;
    CameraModel model;
    std::deque<PenAction> queue;
    int frameInAction = 0;  // of queue.front()
    uint64_t played = 0;
    explicit State(CameraModel m) : model(std::move(m)) {}
    std::vector<uint8_t> next();
  };
  // Shared with the frame source given to units, which may outlive the player.
  std::shared_ptr<State> state_;
};

}  // namespace penwise::vu
