// Window kernel for AVX2: four neighbouring output bars per vector.  Built
// with -mavx2 on this file only; called only where the CPU and the operating
// system support AVX.
#include <immintrin.h>

#include "window_blocks.h"

namespace qtv {
namespace {

struct avx2 {
    using vector = __m256d;
    static constexpr std::int32_t lanes = 4;
    static vector zero() { return _mm256_setzero_pd(); }
    static vector broadcast(const double* value) { return _mm256_broadcast_sd(value); }
    static vector load(const double* values) { return _mm256_loadu_pd(values); }
    static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    static void store_narrowed(float* output, vector sum, vector weight_sum) {
        _mm_storeu_ps(output, _mm256_cvtpd_ps(_mm256_div_pd(sum, weight_sum)));
    }
};

}  // namespace

void window_avx2(const double* smoothed, const double* weights, std::int32_t length,
                 double weight_sum, std::int32_t begin, std::int32_t end, float* output) {
    window_blocks<avx2, block_vectors>(smoothed, weights, length, weight_sum, begin, end, output);
}

}  // namespace qtv
