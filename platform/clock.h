// The one clock of the product: every protocol pause goes through sleepMs and its time scale.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace penwise::platform {

// The process-wide time scale, read once from PENWISE_TIME_SCALE (default 1). A scale of 0.01
// runs every pause a hundred times faster without changing any logic.
double timeScale();
// For tests that need another scale than the environment's.
void setTimeScale(double scale);

// Sleeps `ms` milliseconds of product time (ms × the time scale of real time).
void sleepMs(double ms);

// From now on the calling thread's pauses end early once `*flag` is true: at once when it is
// already true, else when wakeSleepers() is called after it was set. A thread that must stop
// quickly (the tracking thread of a connection being closed) is not held by a pause of seconds.
// nullptr: the thread's pauses run their whole length again.
void setSleepCancelFlag(const std::atomic<bool>* flag);
// Wakes every pause whose thread's cancel flag is set.
void wakeSleepers();

// Product time `ms` as a real duration, for timed waits that stand for a pause.
std::chrono::nanoseconds scaled(double ms);

// Real milliseconds on a monotonic clock.
double monotonicMs();

// Tests watch the pauses a piece of code takes; the observer runs on the sleeping thread
// before it sleeps. Pass an empty function to remove it.
using SleepObserver = std::function<void(double ms)>;
void setSleepObserver(SleepObserver observer);

}  // namespace penwise::platform
