// The first stage without its recurrence, four bars at a time with AVX2:
// the scaled movement of the next chunk, which the AVX2 window kernel then
// smooths between its tap groups.  Built with -mavx2 on this file only.
#include <immintrin.h>

#include "indicator.h"

namespace qtv {

void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    const __m256d scale = _mm256_set1_pd(factor);
    const __m256d zero = _mm256_setzero_pd();
    const auto four_prices = [](const float* prices) { return _mm256_cvtps_pd(_mm_loadu_ps(prices)); };
    std::int32_t i = begin;
    for (; end - i >= 4; i += 4) {
        // The selection of scaled_movement, lane by lane: ordered compares,
        // so NaN moves select nothing.
        const __m256d up = _mm256_sub_pd(four_prices(high + i), four_prices(high + i - 1));
        const __m256d down = _mm256_sub_pd(four_prices(low + i - 1), four_prices(low + i));
        const __m256d plus = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(down, up, _CMP_LT_OQ), _mm256_cmp_pd(zero, up, _CMP_LT_OQ)), up);
        const __m256d minus = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(up, down, _CMP_LT_OQ), _mm256_cmp_pd(zero, down, _CMP_LT_OQ)), down);
        const __m256d four = _mm256_mul_pd(scale, _mm256_sub_pd(plus, minus));
        const __m128d first = _mm256_castpd256_pd128(four);
        const __m128d second = _mm256_extractf128_pd(four, 1);
        _mm_storel_pd(scaled, first);
        _mm_storeh_pd(scaled + stride, first);
        _mm_storel_pd(scaled + 2 * stride, second);
        _mm_storeh_pd(scaled + 3 * stride, second);
        scaled += 4 * stride;
    }
    scaled_movement(high, low, factor, i, end, scaled, stride);
}

}  // namespace qtv
