// The product clock and its time scale.
#include "platform/clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace penwise::platform {
namespace {

double scaleFromEnvironment() {
  const char* text = std::getenv("PENWISE_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  // A scale that is not a positive finite number would turn pauses into hangs or spins.
  if (end == text || !(value > 0.0) || value > 1000.0) return 1.0;
  return value;
}

std::atomic<double>& scaleStore() {
  static std::atomic<double> scale{scaleFromEnvironment()};
  return scale;
}

std::mutex sleepLock;
std::condition_variable sleepWake;
thread_local const std::atomic<bool>* sleepCancel = nullptr;

std::mutex observerLock;
std::shared_ptr<const SleepObserver> observer;

}  // namespace

double timeScale() {
  return scaleStore().load(std::memory_order_relaxed);
}

void setTimeScale(double scale) {
  if (scale > 0.0) scaleStore().store(scale, std::memory_order_relaxed);
}

std::chrono::nanoseconds scaled(double ms) {
  return std::chrono::nanoseconds(static_cast<int64_t>(ms * timeScale() * 1e6));
}

void sleepMs(double ms) {
  std::shared_ptr<const SleepObserver> current;
  {
    std::lock_guard lock(observerLock);
    current = observer;
  }
  if (current && *current) (*current)(ms);
  if (const std::atomic<bool>* cancel = sleepCancel) {
    std::unique_lock lock(sleepLock);
    sleepWake.wait_for(lock, scaled(ms), [cancel] { return cancel->load(); });
    return;
  }
  std::this_thread::sleep_for(scaled(ms));
}

void setSleepCancelFlag(const std::atomic<bool>* flag) {
  sleepCancel = flag;
}

void wakeSleepers() {
  // Taken once, so that a sleeper that has just found its flag clear is waiting before the
  // notification: the flag was set before this call.
  { std::lock_guard lock(sleepLock); }
  sleepWake.notify_all();
}

double monotonicMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void setSleepObserver(SleepObserver next) {
  auto holder = next ? std::make_shared<const SleepObserver>(std::move(next)) : nullptr;
  std::lock_guard lock(observerLock);
  observer = std::move(holder);
}

}  // namespace penwise::platform
