// The pen-session player: scripted touches, drags, taps and holds at screen positions, streamed
// by a virtual unit as the frames its camera would report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_unit/camera_model.h"

namespace penwise::vu {

class VirtualUnit;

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
// Text form, one action per line; '#' starts a comment that runs to the end of the line; blank
// lines are skipped; words are separated by blanks or tabs. X, Y are screen pixels, U, V camera
// units (finite decimal numbers), N a frame count (a whole number from 1 to kMaxActionFrames):
//
//   touch X Y N                a still touch of N frames
//   hold X Y N                 the same, for a hold that should become a right click
//   tap X Y [N]                a short touch, 3 frames unless N is given
//   tripletap X Y              three 3-frame taps with 2-frame gaps, the first at (X, Y) and
//                              the others within 2 px of it (13 frames)
//   drag X0 Y0 X1 Y1 N         a touch moving in a straight line, N >= 2 frames, the first at
//                              (X0, Y0) and the last at (X1, Y1)
//   target X Y                 a calibration target: a lift of 3 frames, then a touch of 8
//   lift N                     N frames with no spot
//   camera U V [N]             a reading given in camera units (N frames, 1 unless given),
//                              sent as it is even outside the camera's range: 0 <= U < 2048,
//                              0 <= V < 4096
//   words A B C D S1 S2 [N]    a data frame from its unscrambled words and bytes 8 and 9
//                              (DataFrameWords; whole numbers, decimal or 0x hexadecimal)
//   bytes B...                 one frame of 1 to 64 bytes sent as they are (decimal or 0x
//                              hexadecimal), markers or not
//
// Any action but words and bytes may end with the modifier
//   second X Y                 a second light (another pen, a reflection) at screen position
//                              (X, Y) in every frame of the action, lifts included (a lift
//                              then carries the second spot alone); after camera it is given
//                              in camera units, like the reading
//
// Screen coordinates lie within +-kMaxScreenCoordinate.

inline constexpr int kTapFrames = 3;
inline constexpr int kTripleTapGapFrames = 2;
inline constexpr int kTargetLiftFrames = 3;
inline constexpr int kTargetTouchFrames = 8;
inline constexpr int kMaxActionFrames = 1'000'000;
inline constexpr double kMaxScreenCoordinate = 100'000;
inline constexpr size_t kMaxRawFrameBytes = 64;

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

struct PenSessionParse {
  PenSession session;  // empty after an error
  int errorLine = 0;   // from 1; 0 for a file that cannot be read
  std::string error;   // empty when the text was read whole
  bool ok() const { return error.empty(); }
};

// Reads the text form; stops at the first faulty line.
PenSessionParse parsePenSession(std::string_view text);
PenSessionParse readPenSessionFile(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The player
//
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
