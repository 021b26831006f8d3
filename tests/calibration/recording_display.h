// A calibration display for tests: keeps every call in order, with its point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/calibration/calibration_display.h"

namespace penwise::test {

struct DisplayCall {
  std::string what;  // the operation's name, as CalibrationDisplay calls it
  float x = 0;       // the point of drawBlueCalPoint and drawBlackCalPoint
  float y = 0;
  bool operator==(const DisplayCall&) const = default;
};

class RecordingDisplay final : public CalibrationDisplay {
 public:
  using Calls = std::vector<DisplayCall>;
  // Runs after each call is kept, on the thread that made the call, outside the lock.
  using Hook = std::function<void(const DisplayCall&)>;

  void setHook(Hook hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
  }

  Calls calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }

  size_t count(std::string_view what) const {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.what == what;
    return n;
  }

  // Waits until `done` holds for the calls so far, at most `bound`; returns whether it does.
  bool waitUntil(const std::function<bool(const Calls&)>& done,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, bound, [&] { return done(calls_); });
  }

  void prepare() override { keep({"prepare"}); }
  void show() override { keep({"show"}); }
  void hide() override { keep({"hide"}); }
  void drawBlueCalPoint(float x, float y) override { keep({"drawBlueCalPoint", x, y}); }
  void drawBlackCalPoint(float x, float y) override { keep({"drawBlackCalPoint", x, y}); }
  void flashBluePoint() override { keep({"flashBluePoint"}); }
  void emptyContent() override { keep({"emptyContent"}); }

 private:
  void keep(DisplayCall call) {
    Hook hook;
    {
      std::lock_guard guard(lock_);
      calls_.push_back(call);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(call);
  }

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Calls calls_;
  Hook hook_;
};

}  // namespace penwise::test
