// The camera view's tap on the frame path: the tracking thread hands each frame's spot readings,
// and on request the calibration's target readings, to a reader on another thread, without locks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/position/camera_field.h"

namespace penwise {

// One slot that a single writer overwrites and a reader copies without a lock (a seqlock). The
// sequence is odd while a write is under way. Every word is an atomic, so no access is a data
// race; the ordering comes from release stores of the words, which keep the odd sequence before
// them, and acquire loads of them, which keep the reader's second look at the sequence after:
// a reader that saw any word of a later write then sees the sequence moved and drops its copy.
template <size_t N>
class SeqlockSlot {
 public:
  static_assert(std::atomic<double>::is_always_lock_free);
  using Words = std::array<double, N>;

  // The single writer only.
  void write(const Words& values) {
    const uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    for (size_t i = 0; i < N; ++i) words_[i].store(values[i], std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
  }

  // Copies the newest whole write into `out` and returns its number (1 for the first write); 0
  // when nothing was written yet or writes overlapped every attempt, with `out` unspecified. A
  // reader that gives up draws what it had: the writer never waits for it.
  uint32_t read(Words& out) const {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const uint32_t before = sequence_.load(std::memory_order_acquire);
      if (before & 1) continue;
      for (size_t i = 0; i < N; ++i) out[i] = words_[i].load(std::memory_order_acquire);
      if (sequence_.load(std::memory_order_relaxed) == before) return before / 2;
    }
    return 0;
  }

 private:
  static constexpr int kAttempts = 16;
  std::atomic<uint32_t> sequence_{0};
  std::array<std::atomic<double>, N> words_{};
};

struct TapSpot {
  double u = 0, v = 0;
};

// One frame as the tap holds it: 0, 1 or 2 spots, in the frame's order.
struct TapFrame {
  uint32_t number = 0;  // counts the frames published since the program started; 0: none yet
  int spots = 0;
  TapSpot spot[2];
};

// The calibration as the tap holds it: nx × ny readings, top row first.
struct TapGrid {
  uint32_t number = 0;  // 0: none published yet
  int32_t nx = 0, ny = 0;
  double u[kMaxGridTargets] = {}, v[kMaxGridTargets] = {};
};

class CameraTap {
 public:
  // The viewer's side (any one thread).
  void open() { open_.store(true, std::memory_order_relaxed); }
  void close() { open_.store(false, std::memory_order_relaxed); }
  // Asks the tracking thread for the calibration's readings with its next frame.
  void requestGrid() { gridWanted_.store(true, std::memory_order_relaxed); }
  // The newest frame; number 0 when none came, or none could be copied whole this time.
  TapFrame latestFrame() const;
  TapGrid latestGrid() const;

  // The tracking thread's side. Whether a view wants frames: the whole cost of a closed tap.
  bool isOpen() const { return open_.load(std::memory_order_relaxed); }
  void publishFrame(int spots, const TapSpot* spot);
  // True once per request; the caller then publishes the grid.
  bool takeGridRequest() {
    return gridWanted_.load(std::memory_order_relaxed) &&
           gridWanted_.exchange(false, std::memory_order_relaxed);
  }
  void publishGrid(int32_t nx, int32_t ny, const double* u, const double* v);

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> gridWanted_{false};
  // On cache lines of their own: a reader's copies then never take from the tracking thread the
  // line that holds the flag every frame reads.
  alignas(64) SeqlockSlot<5> frame_;                       // spots, u1, v1, u2, v2
  alignas(64) SeqlockSlot<2 + 2 * kMaxGridTargets> grid_;  // nx, ny, u[], v[]
};

// The one the tracking loop feeds and the camera view reads.
extern CameraTap gCameraTap;

}  // namespace penwise
