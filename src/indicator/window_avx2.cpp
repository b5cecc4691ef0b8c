// Window kernel for AVX2: four lanes per row.  Built with -mavx2 on this file
// only; called only where the CPU and the operating system support AVX.
#include <immintrin.h>

#include "window_blocks.h"

namespace qtv {
namespace {

struct avx2 {
    using vector = __m256d;
    static constexpr std::int32_t lanes = 4;
    static vector zero() { return _mm256_setzero_pd(); }
    static vector broadcast(const double* value) { return _mm256_broadcast_sd(value); }
    static vector load(const double* row) { return _mm256_loadu_pd(row); }
    static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    static void narrow_row(float* lane_values, vector sum, vector weight_sum) {
        _mm_storeu_ps(lane_values, _mm256_cvtpd_ps(_mm256_div_pd(sum, weight_sum)));
    }
};

}  // namespace

void window_avx2(const double* buffer, const double* weights, std::int32_t length, double weight_sum,
                 std::int32_t positions, std::int32_t outputs, float* output) {
    window_lanes<avx2, vector_block_rows>(buffer, weights, length, weight_sum, positions, outputs, output);
}

}  // namespace qtv
