// Window kernel for SSE2: two lanes per row.  SSE2 is the baseline of every
// x86-64 CPU and of the 32-bit build.
#include <emmintrin.h>

#include "window_blocks.h"

namespace qtv {
namespace {

struct sse2 {
    using vector = __m128d;
    static constexpr std::int32_t lanes = 2;
#if defined(__x86_64__) && defined(__GNUC__)
    // As in the AVX2 kernel: seven sums and seven rows in xmm0-13, the
    // weight and the product in xmm15 and xmm14, written out because GCC
    // spills rows of this block (7% faster at length 500).
    static constexpr int group_rows = 7;
    static void tap_group(vector (&sum)[7], vector (&data)[7], const double* weights, const double* newest) {
#define QTV_SSE2_BROADCAST(p) "movsd 8*" #p "(%[weights]), %%xmm15\n\tunpcklpd %%xmm15, %%xmm15\n\t"
#define QTV_SSE2_PRODUCT(d, s) "movapd %%xmm15, %%xmm14\n\tmulpd %[" #d "], %%xmm14\n\taddpd %%xmm14, %[" #s "]\n\t"
#define QTV_SSE2_NEXT_ROW(p, d) "movupd -16*" #p "-16(%[newest]), %[" #d "]\n\t"
        QTV_SEVEN_ROW_GROUP(QTV_SSE2_BROADCAST, QTV_SSE2_PRODUCT, QTV_SSE2_NEXT_ROW, sum, data, weights, newest);
    }
    // The block's quotients as the AVX2 kernel forms them; rows k and
    // k + 1 interleaved give each lane two consecutive outputs.
    template <bool by_reciprocal>
    static void narrow_group(const vector (&sum)[7], vector weight_sum, vector reciprocal, float* output,
                             std::int32_t positions) {
        __m128 rows[7];
        bool divide = true;
        if constexpr (by_reciprocal) {
            vector quotient[7];
            __m128i any = _mm_setzero_si128();
            QTV_UNROLL for (int k = 0; k < 7; ++k) {
                quotient[k] = _mm_mul_pd(sum[k], reciprocal);
                any = _mm_or_si128(any, failed_halves(quotient[k]));
            }
            divide = _mm_movemask_epi8(any) != 0;
            if (!divide) QTV_UNROLL for (int k = 0; k < 7; ++k) rows[k] = _mm_cvtpd_ps(quotient[k]);
        }
        if (divide) QTV_UNROLL for (int k = 0; k < 7; ++k) rows[k] = narrowed(sum[k], weight_sum);
        float* second = output + positions;
        QTV_UNROLL for (int k = 0; k < 6; k += 2) {
            const __m128 pairs = _mm_unpacklo_ps(rows[k], rows[k + 1]);
            _mm_storel_pi(reinterpret_cast<__m64*>(output + k), pairs);
            _mm_storeh_pi(reinterpret_cast<__m64*>(second + k), pairs);
        }
        _mm_store_ss(output + 6, rows[6]);
        _mm_store_ss(second + 6, _mm_shuffle_ps(rows[6], rows[6], 1));
    }
    // Each 32-bit half of the quotients that fails the test, as all ones.
    static __m128i failed_halves(vector quotient) {
        using namespace quick;
        const __m128i mask = _mm_set_epi32(high_mask, low_mask, high_mask, low_mask);
        const __m128i offset = _mm_set_epi32(high_shifted_offset, low_shifted_offset, high_shifted_offset,
                                             low_shifted_offset);
        const __m128i limit = _mm_set_epi32(high_shifted_limit, low_shifted_limit, high_shifted_limit,
                                            low_shifted_limit);
        return _mm_cmpgt_epi32(_mm_sub_epi32(_mm_and_si128(_mm_castpd_si128(quotient), mask), offset), limit);
    }
#else
    static constexpr int group_rows = 0;
#endif
    static vector zero() { return _mm_setzero_pd(); }
    static vector broadcast(const double* value) { return _mm_load1_pd(value); }
    static vector load(const double* row) { return _mm_loadu_pd(row); }
    static vector add(vector a, vector b) { return _mm_add_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm_mul_pd(a, b); }
    // Each lane's sum / weight_sum as a float, in the low half.
    static __m128 narrowed(vector sum, vector weight_sum) { return _mm_cvtpd_ps(_mm_div_pd(sum, weight_sum)); }
    static void narrow_row(float* lane_values, vector sum, vector weight_sum) {
        // Two floats stored as one 64-bit lane.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lane_values), _mm_castps_si128(narrowed(sum, weight_sum)));
    }
};

}  // namespace

void window_sse2(const double* rows, const double* weights, std::int32_t length, double weight_sum,
                 std::int32_t positions, std::int32_t outputs, float* output) {
    window_lanes<sse2, vector_block_rows, true>(rows, weights, length, weight_sum, positions, outputs, output,
                                                static_cast<smoothing*>(nullptr));
}

}  // namespace qtv
