// Scripted pen actions and the frames they make: what the unit's camera would report of a pen
// at a screen position, scrambled as the unit sends it.
#include "platform/virtual_unit/pen_session.h"

#include <algorithm>
#include <cmath>

#include "platform/wire.h"

namespace penwise::vu {
namespace {

// A camera coordinate in the frame's fixed-point steps, kept within the 16-bit word.
uint16_t fixedPoint(double value, double steps) {
  // std::clamp would let NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  // With 32 steps, 10.5 becomes 336; 3000 would be 96000 and is held at 65535, and a negative
  // value becomes 0.
  const double scaled = std::round(value * steps);
  return static_cast<uint16_t>(std::clamp(scaled, 0.0, 65535.0));
}

void putWord(std::vector<uint8_t>& frame, uint16_t word) {
  frame.push_back(static_cast<uint8_t>(word >> 8));
  frame.push_back(static_cast<uint8_t>(word & 0xFF));
}

// The upper limit is shared by all callers; `least` is 2 for a drag and 1 otherwise, so a touch of
// 0 frames lasts 1.
int clampFrames(int frames, int least) {
  return std::clamp(frames, least, kMaxActionFrames);
}

}  // namespace

std::vector<uint8_t> noSpotFrame() {
  return {kNoSpotMarker};
}

std::vector<uint8_t> rawDataFrame(const DataFrameWords& words) {
  std::vector<uint8_t> frame;
  frame.reserve(kDataFrameSize);
  frame.push_back(kDataMarker);
  const wire::UnitProfile& profile = wire::unitProfile();
  // Each U word takes maskU and each V word maskV, so applying the same XOR again recovers the
  // words. The marker and the two spot bytes go out unmasked.
  putWord(frame, words.u1 ^ profile.maskU);
  putWord(frame, words.v1 ^ profile.maskV);
  putWord(frame, words.uSum ^ profile.maskU);
  putWord(frame, words.vSum ^ profile.maskV);
  frame.push_back(words.first);
  frame.push_back(words.both);
  return frame;
}

std::vector<uint8_t> dataFrame(std::optional<CameraPoint> first, std::optional<CameraPoint> second,
                               uint8_t s1, uint8_t s2) {
  uint16_t u1 = 0, v1 = 0, u2 = 0, v2 = 0;
  uint8_t firstByte = 0, secondByte = 0;
  if (first) {
    u1 = fixedPoint(first->u, 32);
    v1 = fixedPoint(first->v, 16);
    firstByte = s1;
  }
  if (second) {
    u2 = fixedPoint(second->u, 32);
    v2 = fixedPoint(second->v, 16);
    secondByte = s2;
  }
  DataFrameWords words;
  words.u1 = u1;
  words.v1 = v1;
  // The cast wraps the sum: U readings of 1500 and 1000 give 48000 + 32000 = 80000, sent as 14464.
  // Clamping applies to each spot alone, not to the sum.
  words.uSum = static_cast<uint16_t>(u1 + u2);
  words.vSum = static_cast<uint16_t>(v1 + v2);
  words.first = firstByte;
  words.both = static_cast<uint8_t>(firstByte + secondByte);
  return rawDataFrame(words);
}

std::vector<uint8_t> PenAction::frame(int index, const CameraModel& model) const {
  std::optional<CameraPoint> other;
  if (second) {
    // A Camera action's second spot is already a reading; for the other kinds it is a screen
    // position and must go through the model first.
    other = kind == Kind::Camera ? quantize(second->x, second->y)
                                 : quantize(model.toCamera(second->x, second->y));
  }
  switch (kind) {
    case Kind::Touch: {
      // Dividing by frames - 1 puts the last frame exactly on `to`: five frames from 0 to 100 give
      // 0, 25, 50, 75, 100. A single frame uses 1.0, which avoids dividing by zero.
      const double t = frames <= 1 ? 1.0 : static_cast<double>(index) / (frames - 1);
      const double x = from.x + (to.x - from.x) * t;
      const double y = from.y + (to.y - from.y) * t;
      return dataFrame(quantize(model.toCamera(x, y)), other);
    }
    case Kind::Lift:
      // A lift that has a second spot still needs a data frame, with the first spot's words and
      // byte 8 at 0.
      return other ? dataFrame(std::nullopt, other) : noSpotFrame();
    case Kind::Camera:
      return dataFrame(quantize(reading), other);
    case Kind::Words:
      return rawDataFrame(words);
    case Kind::Bytes:
      return bytes;
  }
  // Every listed kind returns above, so this answers only for a value outside the enum.
  return noSpotFrame();
}

// Leaves lastStart_ alone: callers set it before adding, while actions_.size() is still the new
// action's index.
PenSession& PenSession::add(PenAction action) {
  actions_.push_back(std::move(action));
  return *this;
}

PenSession& PenSession::touch(double x, double y, int frames) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Touch;
  a.frames = clampFrames(frames, 1);
  a.from = a.to = {x, y};
  return add(std::move(a));
}

PenSession& PenSession::hold(double x, double y, int frames) {
  return touch(x, y, frames);
}

PenSession& PenSession::tap(double x, double y, int frames) {
  return touch(x, y, frames);
}

PenSession& PenSession::tripleTap(double x, double y) {
  // A hand does not land three times on the same pixel.
  const size_t start = actions_.size();
  touch(x, y, kTapFrames).lift(kTripleTapGapFrames);
  touch(x + 1, y + 1, kTapFrames).lift(kTripleTapGapFrames);
  touch(x - 1, y + 1, kTapFrames);
  // Each touch and lift above moved lastStart_; putting it back lets second() reach all five
  // actions.
  lastStart_ = start;
  return *this;
}

PenSession& PenSession::drag(double x0, double y0, double x1, double y1, int frames) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Touch;
  // Two frames are the least that can show both ends of the path.
  a.frames = clampFrames(frames, 2);
  a.from = {x0, y0};
  a.to = {x1, y1};
  return add(std::move(a));
}

PenSession& PenSession::target(double x, double y) {
  const size_t start = actions_.size();
  lift(kTargetLiftFrames).touch(x, y, kTargetTouchFrames);
  // Covers the lift as well as the touch, so a following second() marks all 3 + 8 frames.
  lastStart_ = start;
  return *this;
}

PenSession& PenSession::lift(int frames) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Lift;
  a.frames = clampFrames(frames, 1);
  return add(std::move(a));
}

PenSession& PenSession::camera(double u, double v, int frames) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Camera;
  a.frames = clampFrames(frames, 1);
  a.reading = {u, v};
  return add(std::move(a));
}

PenSession& PenSession::words(const DataFrameWords& words, int frames) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Words;
  a.frames = clampFrames(frames, 1);
  a.words = words;
  return add(std::move(a));
}

PenSession& PenSession::bytes(std::vector<uint8_t> bytes) {
  lastStart_ = actions_.size();
  PenAction a;
  a.kind = PenAction::Kind::Bytes;
  // `frames` keeps its default of 1, so the bytes are sent once.
  a.bytes = std::move(bytes);
  return add(std::move(a));
}

PenSession& PenSession::second(double x, double y) {
  // Starts at the last addition, which may span several actions. On an empty session the loop does
  // not run, and a repeated call replaces the earlier second spot.
  for (size_t i = lastStart_; i < actions_.size(); ++i) {
    PenAction& a = actions_[i];
    if (a.kind != PenAction::Kind::Words && a.kind != PenAction::Kind::Bytes)
      a.second = ScreenPoint{x, y};
  }
  return *this;
}

PenSession& PenSession::append(const PenSession& other) {
  // Must be computed before the insertion changes the size. With 4 actions here and
  // other.lastStart_ at 2, the result is 6, the same action in its new place.
  lastStart_ = actions_.size() + other.lastStart_;
  actions_.insert(actions_.end(), other.actions_.begin(), other.actions_.end());
  return *this;
}

int64_t PenSession::frameCount() const {
  // 64 bits are needed: 3000 actions of a million frames already exceed a 32-bit int.
  int64_t n = 0;
  for (const auto& a : actions_) n += a.frames;
  return n;
}

std::vector<std::vector<uint8_t>> PenSession::frames(const CameraModel& model) const {
  std::vector<std::vector<uint8_t>> all;
  for (const auto& a : actions_)
    for (int i = 0; i < a.frames; ++i) all.push_back(a.frame(i, model));
  return all;
}

}  // namespace penwise::vu
