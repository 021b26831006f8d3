// Hands a virtual unit the frames of queued pen sessions without calling back into the unit,
// which asks for each frame under its own lock.
#include "platform/virtual_unit/pen_player.h"

#include "platform/virtual_unit/virtual_unit.h"

namespace penwise::vu {

// The preset lookup is dereferenced unchecked, so "ideal" must stay a preset that accepts 1024 x
// 768.
PenPlayer::PenPlayer()
    : state_(std::make_shared<State>(*CameraModel::preset("ideal", 1024, 768))) {}

PenPlayer::~PenPlayer() = default;

void PenPlayer::attachTo(VirtualUnit& unit) {
  // The lambda holds its own reference to the state and not `this`, so the unit can keep asking
  // after the player is destroyed.
  unit.setFrameSource([state = state_] { return state->next(); });
}

bool PenPlayer::setCamera(std::string_view preset, int screenW, int screenH) {
  auto model = CameraModel::preset(preset, screenW, screenH);
  if (!model) return false;
  std::lock_guard guard(state_->lock);
  state_->model = *model;
  return true;
}

CameraModel PenPlayer::cameraModel() const {
  std::lock_guard guard(state_->lock);
  return state_->model;
}

void PenPlayer::play(const PenSession& session) {
  std::lock_guard guard(state_->lock);
  // One lock covers the whole insertion, so sessions queued from different threads never
  // interleave.
  state_->queue.insert(state_->queue.end(), session.actions().begin(), session.actions().end());
}

void PenPlayer::touchTarget(double x, double y) {
  play(PenSession().target(x, y));
}

void PenPlayer::clear() {
  std::lock_guard guard(state_->lock);
  state_->queue.clear();
  // The count belongs to the dropped front action; left standing, the next session would start
  // partway through its first action.
  state_->frameInAction = 0;
  state_->becameIdle.notify_all();
}

std::vector<uint8_t> PenPlayer::nextFrame() {
  return state_->next();
}

std::vector<uint8_t> PenPlayer::State::next() {
  std::lock_guard guard(lock);
  if (queue.empty()) return noSpotFrame();
  const PenAction& action = queue.front();
  // `action` refers into the queue, so its frame is made before pop_front() destroys it. Three
  // frames are asked for as 0, 1 and 2, and the third call pops the action.
  std::vector<uint8_t> frame = action.frame(frameInAction, model);
  ++played;
  if (++frameInAction >= action.frames) {
    queue.pop_front();
    frameInAction = 0;
    if (queue.empty()) becameIdle.notify_all();
  }
  return frame;
}

uint64_t PenPlayer::framesPlayed() const {
  std::lock_guard guard(state_->lock);
  return state_->played;
}

bool PenPlayer::idle() const {
  std::lock_guard guard(state_->lock);
  return state_->queue.empty();
}

bool PenPlayer::waitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(state_->lock);
  // Waiting releases the lock, so next() can drain the queue meanwhile.
  return state_->becameIdle.wait_for(guard, timeout, [&] { return state_->queue.empty(); });
}

}  // namespace penwise::vu
