// Which vector instructions the processor has, for code compiled in several variants.
#pragma once

#include <algorithm>
#include <atomic>

namespace penwise {

// Ordered: each level includes the ones below it.
enum class VectorLevel : int { kBase = 0, kAvx2 = 1 };

// Decided by hand rather than through the loader's function resolvers (ifunc): those run
// before a sanitizer's runtime is up.
inline VectorLevel processorVectorLevel() {
  static const VectorLevel level = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return VectorLevel::kAvx2;
    return VectorLevel::kBase;
  }();
  return level;
}

// The highest level the variants may use, so that tests can run the narrower variants on a
// processor that has more.
inline std::atomic<int> gVectorLevelLimit{static_cast<int>(VectorLevel::kAvx2)};

inline void limitVectorLevelForTest(VectorLevel limit) {
  gVectorLevelLimit.store(static_cast<int>(limit), std::memory_order_relaxed);
}

inline VectorLevel vectorLevel() {
  return static_cast<VectorLevel>(std::min(static_cast<int>(processorVectorLevel()),
                                           gVectorLevelLimit.load(std::memory_order_relaxed)));
}

}  // namespace penwise
