// The nearest-point search over the forward map: a coarse pass, then passes of step 5 and 1
// around the best so far. Exactly the sequential scan (same order, strict improvement, the
// same moving bounds), evaluated several candidates at a time.
#include "engine/position/inverse_search.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/position/cpu_features.h"
#include "engine/position/curve_fit.h"
#include "engine/position/lookup_tables.h"

// The vector helpers are always inlined into functions compiled for their instruction set; the
// by-value vector ABI note does not apply to them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define PENWISE_INLINE inline __attribute__((always_inline))

namespace penwise {
namespace {

struct Best {
  double d = 99999.0;
  int a = 512;
  int b = 384;
};

// Any x86-64: two lanes of SSE2.
namespace base {
#define PENWISE_TARGET
typedef __m128d V;
constexpr int kW = 2;
PENWISE_INLINE V load(const double* p) {
  return _mm_loadu_pd(p);
}
PENWISE_INLINE void store(double* p, V v) {
  _mm_storeu_pd(p, v);
}
PENWISE_INLINE V splat(double x) {
  return _mm_set1_pd(x);
}
PENWISE_INLINE V absolute(V v) {
  return _mm_andnot_pd(_mm_set1_pd(-0.0), v);
}
PENWISE_INLINE V maximum(V x, V y) {
  return _mm_max_pd(x, y);
}
PENWISE_INLINE V minimum(V x, V y) {
  return _mm_min_pd(x, y);
}
PENWISE_INLINE uint32_t lessMask(V x, V y) {
  return static_cast<uint32_t>(_mm_movemask_pd(_mm_cmplt_pd(x, y)));
}
PENWISE_INLINE uint32_t lessEqualMask(V x, V y) {
  return static_cast<uint32_t>(_mm_movemask_pd(_mm_cmple_pd(x, y)));
}
PENWISE_INLINE uint32_t equalMask(V x, V y) {
  return static_cast<uint32_t>(_mm_movemask_pd(_mm_cmpeq_pd(x, y)));
}
#include "engine/position/inverse_search_kernel.h"
#undef PENWISE_TARGET
}  // namespace base

// Four lanes of AVX2.
namespace avx2 {
#define PENWISE_TARGET __attribute__((target("avx2")))
typedef __m256d V;
constexpr int kW = 4;
PENWISE_TARGET PENWISE_INLINE V load(const double* p) {
  return _mm256_loadu_pd(p);
}
PENWISE_TARGET PENWISE_INLINE void store(double* p, V v) {
  _mm256_storeu_pd(p, v);
}
PENWISE_TARGET PENWISE_INLINE V splat(double x) {
  return _mm256_set1_pd(x);
}
PENWISE_TARGET PENWISE_INLINE V absolute(V v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}
PENWISE_TARGET PENWISE_INLINE V maximum(V x, V y) {
  return _mm256_max_pd(x, y);
}
PENWISE_TARGET PENWISE_INLINE V minimum(V x, V y) {
  return _mm256_min_pd(x, y);
}
PENWISE_TARGET PENWISE_INLINE uint32_t lessMask(V x, V y) {
  return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_LT_OQ)));
}
PENWISE_TARGET PENWISE_INLINE uint32_t lessEqualMask(V x, V y) {
  return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_LE_OQ)));
}
PENWISE_TARGET PENWISE_INLINE uint32_t equalMask(V x, V y) {
  return static_cast<uint32_t>(_mm256_movemask_pd(_mm256_cmp_pd(x, y, _CMP_EQ_OQ)));
}
#include "engine/position/inverse_search_kernel.h"
#undef PENWISE_TARGET
}  // namespace avx2

}  // namespace

void uv2xy(const double in[2], double out[2]) {
  (vectorLevel() == VectorLevel::kAvx2 ? avx2::nearest : base::nearest)(in, out);
}

void fillInverseRows(LookupTables& t, int tableN, int first, int last) {
  (vectorLevel() == VectorLevel::kAvx2 ? avx2::inverseRows : base::inverseRows)(t, tableN, first,
                                                                                last);
}

}  // namespace penwise
