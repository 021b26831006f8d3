// Which vector instructions the processor has, for code compiled in several variants.
#pragma once

namespace penwise {

// Decided by hand rather than through the loader's function resolvers (ifunc): those run
// before a sanitizer's runtime is up.
inline bool hasAvx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

}  // namespace penwise
