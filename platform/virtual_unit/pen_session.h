// Scripted pen actions (touches, drags, taps and holds at screen positions) and the frames a
// virtual unit's camera would report for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/virtual_unit/camera_model.h"

namespace penwise::vu {

// ---------------------------------------------------------------------------------------------
// Frames
//
// A frame is a marker byte and what follows it: 0xFF alone for a frame with no spot, 0xFE and
// ten bytes for a data frame. In a data frame the words are 16 bits, high byte first:
//   A = U1 x 32 ^ maskU, B = V1 x 16 ^ maskV, C = (U1 + U2) x 32 ^ maskU,
//   D = (V1 + V2) x 16 ^ maskV, then byte 8 = s1 (0: no first spot) and byte 9 = s1 + s2.
// The sums are taken modulo 65536 and 256 as the unit's registers take them.

inline constexpr uint8_t kNoSpotMarker = 0xFF;
inline constexpr uint8_t kDataMarker = 0xFE;
inline constexpr size_t kDataFrameSize = 11;  // marker included
// Spot bytes: any non-zero s1 marks a first spot; s2 makes byte 9 differ from byte 8.
inline constexpr uint8_t kFirstSpotByte = 0x20;
inline constexpr uint8_t kSecondSpotByte = 0x18;

// The unscrambled contents of a data frame, for frames that no pen makes: out-of-range words,
// sums smaller than the first spot's word, any pair of spot bytes.
struct DataFrameWords {
  uint16_t u1 = 0;    // A': first U x 32
  uint16_t v1 = 0;    // B': first V x 16
  uint16_t uSum = 0;  // C': (first U + second U) x 32
  uint16_t vSum = 0;  // D': (first V + second V) x 16
  uint8_t first = 0;  // byte 8
  uint8_t both = 0;   // byte 9
};

std::vector<uint8_t> noSpotFrame();
// A data frame with these words, scrambled as the unit sends them.
std::vector<uint8_t> rawDataFrame(const DataFrameWords& words);
// A data frame with up to two spots. Positions are rounded to the frame's steps (1/32 in U,
// 1/16 in V) and held within what a word carries (0..2047.97 in U, 0..4095.94 in V; a value
// that is not a number counts as 0), so readings outside the camera's range can be sent. With
// no first spot its words and byte 8 are 0; with no second spot the sums carry the first spot
// alone and byte 9 equals byte 8. s2 = 0 makes a frame whose second spot the host cannot see.
// With neither spot the frame is still a data frame (bytes 8 and 9 are 0): use noSpotFrame()
// for the frame a unit sends when it sees nothing.
std::vector<uint8_t> dataFrame(std::optional<CameraPoint> first,
                               std::optional<CameraPoint> second = std::nullopt,
                               uint8_t s1 = kFirstSpotByte, uint8_t s2 = kSecondSpotByte);

// ---------------------------------------------------------------------------------------------
// Sessions
//
// A session is a list of actions, each lasting a number of frames at the unit's frame rate.
// Actions follow one another without a gap: the pen stays down from one touch into the next
// unless a lift comes between them (a tap that should stand alone needs a lift after it, as
// any touch does). Each frame of a touch carries the pen's spot where the camera model puts
// it, truncated to the reading's steps as the unit's fixed-point centroid reports it.
//
// The text form is in pen_session_text.h, the player that streams a session in pen_player.h.

inline constexpr int kTapFrames = 3;
inline constexpr int kTripleTapGapFrames = 2;
inline constexpr int kTargetLiftFrames = 3;
inline constexpr int kTargetTouchFrames = 8;
inline constexpr int kMaxActionFrames = 1'000'000;

struct PenAction {
  enum class Kind {
    Touch,   // the pen at `from` (a drag's start) moving to `to`; still when they are equal
    Lift,    // no pen
    Camera,  // the reading `reading`, not put through the camera model
    Words,   // rawDataFrame(words)
    Bytes,   // `bytes` as they are
  };
  Kind kind = Kind::Lift;
  int frames = 1;
  ScreenPoint from;
  ScreenPoint to;
  CameraPoint reading;
  // A second spot in every frame: a screen position, or for Camera a reading.
  std::optional<ScreenPoint> second;
  DataFrameWords words;
  std::vector<uint8_t> bytes;

  // Frame `index` (0 <= index < frames) under `model`.
  std::vector<uint8_t> frame(int index, const CameraModel& model) const;
};

class PenSession {
 public:
  // Out-of-range frame counts are clamped to 1..kMaxActionFrames (a drag to at least 2).
  PenSession& touch(double x, double y, int frames);
  PenSession& hold(double x, double y, int frames);
  PenSession& tap(double x, double y, int frames = kTapFrames);
  PenSession& tripleTap(double x, double y);
  PenSession& drag(double x0, double y0, double x1, double y1, int frames);
  PenSession& target(double x, double y);
  PenSession& lift(int frames);
  PenSession& camera(double u, double v, int frames = 1);
  PenSession& words(const DataFrameWords& words, int frames = 1);
  PenSession& bytes(std::vector<uint8_t> bytes);
  // Adds a second spot to every frame of the last action added (every part of a tripletap or
  // target); for camera, (x, y) is a reading. Ignored for words and bytes and on an empty
  // session.
  PenSession& second(double x, double y);
  PenSession& append(const PenSession& other);

  const std::vector<PenAction>& actions() const { return actions_; }
  bool empty() const { return actions_.empty(); }
  int64_t frameCount() const;
  // Every frame of the session under `model`, in order.
  std::vector<std::vector<uint8_t>> frames(const CameraModel& model) const;

 private:
  PenSession& add(PenAction action);
  std::vector<PenAction> actions_;
  size_t lastStart_ = 0;  // where the last action added begins
};

}  // namespace penwise::vu
