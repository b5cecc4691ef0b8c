// SSE2, two doubles a vector: the baseline of every x86-64 CPU and of the
// 32-bit build.  The one description of the set (kernels/op_set.h) for its
// window kernel and for the first stage every x86 build runs at the
// baseline.
#ifndef QTV_X86_SSE2_H
#define QTV_X86_SSE2_H

#include <emmintrin.h>

#include <cstdint>

#include "arch/x86/seven_rows.h"
#include "kernels/op_set.h"

namespace qtv {
namespace {

struct sse2 {
    using vector = __m128d;
    using floats = __m128;  // the low two
    static constexpr std::int32_t lanes = 2;

    static vector zero() { return _mm_setzero_pd(); }
    static vector broadcast(double value) { return _mm_set1_pd(value); }
    static vector load(const double* values) { return _mm_loadu_pd(values); }
    static void store(double* values, vector v) { _mm_storeu_pd(values, v); }
    static vector add(vector a, vector b) { return _mm_add_pd(a, b); }
    static vector subtract(vector a, vector b) { return _mm_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm_mul_pd(a, b); }
    static vector divide(vector a, vector b) { return _mm_div_pd(a, b); }
    static vector widen(const float* prices) {
        // Two floats in one unaligned 64-bit load.
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prices))));
    }
    static vector where_above(vector value, vector other) {
        return _mm_and_pd(_mm_cmplt_pd(_mm_max_pd(_mm_setzero_pd(), other), value), value);
    }
    static floats to_floats(vector v) { return _mm_cvtpd_ps(v); }
    static void store_floats(float* values, floats f) {
        // Two floats stored as one 64-bit lane.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(values), _mm_castps_si128(f));
    }

    // The reciprocal narrowing's test (kernels/window.h) on 32-bit halves.
    using bits = __m128i;
    static bits as_bits(vector v) { return _mm_castpd_si128(v); }
    static bits halves(std::int32_t low, std::int32_t high) { return _mm_set_epi32(high, low, high, low); }
    static bits and_bits(bits a, bits b) { return _mm_and_si128(a, b); }
    static bits either(bits a, bits b) { return _mm_or_si128(a, b); }
    static bits subtract32(bits a, bits b) { return _mm_sub_epi32(a, b); }
    static bits greater32(bits a, bits b) { return _mm_cmpgt_epi32(a, b); }
    static bool any(bits b) { return _mm_movemask_epi8(b) != 0; }

#if defined(__x86_64__) && defined(__GNUC__)
    // As in the AVX2 kernel: seven sums and seven rows in xmm0-13, the
    // weight and the product in xmm15 and xmm14, written out because GCC
    // spills rows of this tile (7% faster at length 500).
    static constexpr int group_rows = 7;
    static constexpr int narrow_rows = 7;
    static void tap_group(vector (&sum)[7], vector (&data)[7], const double* weights, const double* newest) {
#define QTV_SSE2_BROADCAST(p) "movsd 8*" #p "(%[weights]), %%xmm15\n\tunpcklpd %%xmm15, %%xmm15\n\t"
#define QTV_SSE2_PRODUCT(d, s) "movapd %%xmm15, %%xmm14\n\tmulpd %[" #d "], %%xmm14\n\taddpd %%xmm14, %[" #s "]\n\t"
#define QTV_SSE2_NEXT_ROW(p, d) "movupd -16*" #p "-16(%[newest]), %[" #d "]\n\t"
        QTV_SEVEN_ROW_GROUP(QTV_SSE2_BROADCAST, QTV_SSE2_PRODUCT, QTV_SSE2_NEXT_ROW, sum, data, weights, newest);
    }
    // A tile's seven narrowed rows: rows k and k + 1 interleaved give each
    // lane two consecutive outputs.
    static void store_group(const floats (&rows)[7], float* output, std::int32_t run) {
        float* second = output + run;
        QTV_UNROLL for (int k = 0; k < 6; k += 2) {
            const __m128 pairs = _mm_unpacklo_ps(rows[k], rows[k + 1]);
            _mm_storel_pi(reinterpret_cast<__m64*>(output + k), pairs);
            _mm_storeh_pi(reinterpret_cast<__m64*>(second + k), pairs);
        }
        _mm_store_ss(output + 6, rows[6]);
        _mm_store_ss(second + 6, _mm_shuffle_ps(rows[6], rows[6], 1));
    }
#else
    static constexpr int group_rows = 0;
    static constexpr int narrow_rows = 0;
#endif
};

}  // namespace
}  // namespace qtv

#endif  // QTV_X86_SSE2_H
