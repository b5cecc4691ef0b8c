// Window kernel for SSE2: two neighbouring output bars per vector.  SSE2 is
// the baseline of every x86-64 CPU and of the 32-bit build.
#include <emmintrin.h>

#include "window_blocks.h"

namespace qtv {
namespace {

struct sse2 {
    using vector = __m128d;
    static constexpr std::int32_t lanes = 2;
    static vector zero() { return _mm_setzero_pd(); }
    static vector broadcast(const double* value) { return _mm_load1_pd(value); }
    static vector load(const double* values) { return _mm_loadu_pd(values); }
    static vector add(vector a, vector b) { return _mm_add_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm_mul_pd(a, b); }
    static void store_narrowed(float* output, vector sum, vector weight_sum) {
        // Two floats in the low half, stored as one 64-bit lane.
        const __m128 narrowed = _mm_cvtpd_ps(_mm_div_pd(sum, weight_sum));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(output), _mm_castps_si128(narrowed));
    }
};

}  // namespace

void window_sse2(const double* smoothed, const double* weights, std::int32_t length,
                 double weight_sum, std::int32_t begin, std::int32_t end, float* output) {
    window_blocks<sse2, block_vectors>(smoothed, weights, length, weight_sum, begin, end, output);
}

}  // namespace qtv
