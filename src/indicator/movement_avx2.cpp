// The first stage without its recurrence, four bars at a time with AVX2:
// the scaled movement of the next chunk, which the AVX2 window kernel then
// smooths between its tap groups.  Built with -mavx2 on this file only.
#include <immintrin.h>

#include "indicator.h"
#include "movement.h"

namespace qtv {
namespace {

struct avx2_bars {
    using vector = __m256d;
    static constexpr std::int32_t bars = 4;
    static vector widen(const float* prices) { return _mm256_cvtps_pd(_mm_loadu_ps(prices)); }
    static vector broadcast(double value) { return _mm256_set1_pd(value); }
    static vector zero() { return _mm256_setzero_pd(); }
    static vector subtract(vector a, vector b) { return _mm256_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    static vector where_less(vector a, vector b, vector value) {
        return _mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ), value);
    }
    static void store(double* values, vector v) { _mm256_storeu_pd(values, v); }
};

}  // namespace

void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<avx2_bars>(high, low, factor, begin, end, scaled, stride);
}

}  // namespace qtv
