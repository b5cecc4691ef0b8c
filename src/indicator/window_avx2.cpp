// Window kernel for AVX2: four lanes per row.  Built with -mavx2 on this file
// only; called only where the CPU and the operating system support AVX.
#include <immintrin.h>

#include "window_blocks.h"

namespace qtv {
namespace {

struct avx2 {
    using vector = __m256d;
    static constexpr std::int32_t lanes = 4;
#if defined(__x86_64__) && defined(__GNUC__)
    // Seven rows: seven sums and seven rows stay in ymm0-13 for the whole
    // block, the weight and the product take ymm15 and ymm14.  GCC spills
    // rows of this block to the stack; written out, the group runs 10%
    // faster at length 500 and 5% at 100.  For tap p, sum k adds weight p
    // times row (k - p) mod 7, in the order of the generic loop.
    static constexpr int group_rows = 7;
    static void tap_group(vector (&sum)[7], vector (&data)[7], const double* weights, const double* newest) {
#define QTV_AVX2_BROADCAST(p) "vbroadcastsd 8*" #p "(%[weights]), %%ymm15\n\t"
#define QTV_AVX2_PRODUCT(d, s) "vmulpd %[" #d "], %%ymm15, %%ymm14\n\tvaddpd %%ymm14, %[" #s "], %[" #s "]\n\t"
#define QTV_AVX2_NEXT_ROW(p, d) "vmovupd -32*" #p "-32(%[newest]), %[" #d "]\n\t"
        QTV_SEVEN_ROW_GROUP(QTV_AVX2_BROADCAST, QTV_AVX2_PRODUCT, QTV_AVX2_NEXT_ROW, sum, data, weights, newest);
    }
    // The block's quotients: by the reciprocal where all 28 pass the test
    // of window_blocks.h (by_reciprocal), else by division.  Each row narrowed
    // holds one output of every lane; lane l's seven outputs are
    // consecutive floats.  Two transposes of four rows (0-3 and 3-6) give
    // each lane its outputs in two overlapping stores, instead of 28 single
    // ones.
    template <bool by_reciprocal>
    static void narrow_group(const vector (&sum)[7], vector weight_sum, vector reciprocal, float* output,
                             std::int32_t positions) {
        __m128 rows[7];
        bool divide = true;
        if constexpr (by_reciprocal) {
            vector quotient[7];
            __m256i any = _mm256_setzero_si256();
            QTV_UNROLL for (int k = 0; k < 7; ++k) {
                quotient[k] = _mm256_mul_pd(sum[k], reciprocal);
                any = _mm256_or_si256(any, failed_halves(quotient[k]));
            }
            divide = !_mm256_testz_si256(any, any);
            if (!divide) QTV_UNROLL for (int k = 0; k < 7; ++k) rows[k] = _mm256_cvtpd_ps(quotient[k]);
        }
        if (divide) QTV_UNROLL for (int k = 0; k < 7; ++k) rows[k] = narrowed(sum[k], weight_sum);
        __m128 first[4] = {rows[0], rows[1], rows[2], rows[3]};
        __m128 last[4] = {rows[3], rows[4], rows[5], rows[6]};
        _MM_TRANSPOSE4_PS(first[0], first[1], first[2], first[3]);
        _MM_TRANSPOSE4_PS(last[0], last[1], last[2], last[3]);
        QTV_UNROLL for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
            _mm_storeu_ps(output + lane * positions, first[lane]);
            _mm_storeu_ps(output + lane * positions + 3, last[lane]);
        }
    }
    // Each 32-bit half of the quotients that fails the test, as all ones.
    static __m256i failed_halves(vector quotient) {
        using namespace quick;
        const __m256i mask = _mm256_set_epi32(high_mask, low_mask, high_mask, low_mask, high_mask, low_mask,
                                              high_mask, low_mask);
        const __m256i offset = _mm256_set_epi32(high_shifted_offset, low_shifted_offset, high_shifted_offset,
                                                low_shifted_offset, high_shifted_offset, low_shifted_offset,
                                                high_shifted_offset, low_shifted_offset);
        const __m256i limit = _mm256_set_epi32(high_shifted_limit, low_shifted_limit, high_shifted_limit,
                                               low_shifted_limit, high_shifted_limit, low_shifted_limit,
                                               high_shifted_limit, low_shifted_limit);
        return _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_and_si256(_mm256_castpd_si256(quotient), mask), offset),
                                  limit);
    }
#else
    static constexpr int group_rows = 0;
#endif
    static vector zero() { return _mm256_setzero_pd(); }
    static vector broadcast(const double* value) { return _mm256_broadcast_sd(value); }
    static vector load(const double* row) { return _mm256_loadu_pd(row); }
    static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    // Each lane's sum / weight_sum as a float.
    static __m128 narrowed(vector sum, vector weight_sum) { return _mm256_cvtpd_ps(_mm256_div_pd(sum, weight_sum)); }
    static void narrow_row(float* lane_values, vector sum, vector weight_sum) {
        _mm_storeu_ps(lane_values, narrowed(sum, weight_sum));
    }
};

}  // namespace

// The next chunk's parallel lanes, a few rows after each tap group: one
// multiply and add a row, on the chain of the row before, between the
// group's independent sums.  (Static in qtv, so that the window template
// finds it by the argument's namespace, and nothing outside this file sees
// it.)
static inline void advance(lane_smoothing& next, std::int32_t rows) {
    if (rows > next.remaining) rows = next.remaining;
    next.remaining -= rows;
    const __m256d decay = _mm256_set1_pd(next.decay);
    __m256d state = _mm256_loadu_pd(next.state);
    double* at = next.next;
    for (; rows > 0; --rows, at += 4) {
        state = _mm256_add_pd(_mm256_loadu_pd(at), _mm256_mul_pd(decay, state));
        _mm256_storeu_pd(at, state);
    }
    _mm256_storeu_pd(next.state, state);
    next.next = at;
}

void window_avx2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                 std::int32_t positions, std::int32_t outputs, float* output) {
    window_lanes<avx2, vector_block_rows, true>(rows, weights, length, weight_sum, positions, outputs, output,
                                                static_cast<smoothing*>(nullptr));
}

void window_avx2_lanes(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                       std::int32_t positions, std::int32_t outputs, float* output, lane_smoothing& next) {
    window_lanes<avx2, vector_block_rows, true, lane_smoothing>(rows, weights, length, weight_sum, positions,
                                                                outputs, output, &next);
}

void window_avx2_smoothing(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                           std::int32_t positions, std::int32_t outputs, float* output, smoothing& next) {
    window_lanes<avx2, vector_block_rows, false>(rows, weights, length, weight_sum, positions, outputs, output, &next);
}

}  // namespace qtv
