// AVX2, four doubles a vector: the one description of the set
// (kernels/op_set.h) for every AVX2 kernel, the window, the movement, the
// parallel recurrence and the certified window.  Include only from files
// built with -mavx2, called only where the CPU and the operating system
// support AVX.  No FMA: products and sums stay separate instructions.
#ifndef QTV_X86_AVX2_H
#define QTV_X86_AVX2_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arch/x86/seven_rows.h"
#include "kernels/op_set.h"

namespace qtv {
namespace {

struct avx2 {
    using vector = __m256d;
    using floats = __m128;
    static constexpr std::int32_t lanes = 4;

    static vector zero() { return _mm256_setzero_pd(); }
    static vector broadcast(double value) { return _mm256_set1_pd(value); }
    static vector load(const double* values) { return _mm256_loadu_pd(values); }
    static void store(double* values, vector v) { _mm256_storeu_pd(values, v); }
    static vector add(vector a, vector b) { return _mm256_add_pd(a, b); }
    static vector subtract(vector a, vector b) { return _mm256_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm256_mul_pd(a, b); }
    static vector divide(vector a, vector b) { return _mm256_div_pd(a, b); }
    static vector widen(const float* prices) { return _mm256_cvtps_pd(_mm_loadu_ps(prices)); }
    // Four consecutive doubles, each rounded to the nearest float (beyond
    // the float range an infinity, as a cast rounds it under the call's
    // environment) and widened again (kernels/table.h).
    static vector widen_rounded(const double* prices) {
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_loadu_pd(prices)));
    }
    static vector where_above(vector value, vector other) {
        return _mm256_and_pd(_mm256_cmp_pd(_mm256_max_pd(_mm256_setzero_pd(), other), value, _CMP_LT_OQ), value);
    }
    static floats to_floats(vector v) { return _mm256_cvtpd_ps(v); }
    static void store_floats(float* values, floats f) { _mm_storeu_ps(values, f); }

    // The reciprocal narrowing's test (kernels/window.h) on 32-bit halves.
    using bits = __m256i;
    static bits as_bits(vector v) { return _mm256_castpd_si256(v); }
    static bits halves(std::int32_t low, std::int32_t high) {
        return _mm256_set_epi32(high, low, high, low, high, low, high, low);
    }
    static bits and_bits(bits a, bits b) { return _mm256_and_si256(a, b); }
    static bits either(bits a, bits b) { return _mm256_or_si256(a, b); }
    static bits subtract32(bits a, bits b) { return _mm256_sub_epi32(a, b); }
    static bits greater32(bits a, bits b) { return _mm256_cmpgt_epi32(a, b); }
    static bool any(bits b) { return !_mm256_testz_si256(b, b); }

#if defined(__x86_64__) && defined(__GNUC__)
    // Seven rows: seven sums and seven rows stay in ymm0-13 for the whole
    // tile, the weight and the product take ymm15 and ymm14.  GCC spills
    // rows of this tile to the stack; written out, the group runs 10%
    // faster at length 500 and 5% at 100.  For tap p, sum k adds weight p
    // times row (k - p) mod 7, in the order of the generic loop.
    static constexpr int group_rows = 7;
    static constexpr int narrow_rows = 7;
    static void tap_group(vector (&sum)[7], vector (&data)[7], const double* weights, const double* newest) {
#define QTV_AVX2_BROADCAST(p) "vbroadcastsd 8*" #p "(%[weights]), %%ymm15\n\t"
#define QTV_AVX2_PRODUCT(d, s) "vmulpd %[" #d "], %%ymm15, %%ymm14\n\tvaddpd %%ymm14, %[" #s "], %[" #s "]\n\t"
#define QTV_AVX2_NEXT_ROW(p, d) "vmovupd -32*" #p "-32(%[newest]), %[" #d "]\n\t"
        QTV_SEVEN_ROW_GROUP(QTV_AVX2_BROADCAST, QTV_AVX2_PRODUCT, QTV_AVX2_NEXT_ROW, sum, data, weights, newest);
    }
    // A tile's seven narrowed rows, each one output of every lane; lane
    // l's seven outputs are consecutive floats.  Two transposes of four rows
    // (0-3 and 3-6) give each lane its outputs in two overlapping stores,
    // instead of 28 single ones.
    static void store_group(const floats (&rows)[7], float* output, std::int32_t run) {
        __m128 first[4] = {rows[0], rows[1], rows[2], rows[3]};
        __m128 last[4] = {rows[3], rows[4], rows[5], rows[6]};
        _MM_TRANSPOSE4_PS(first[0], first[1], first[2], first[3]);
        _MM_TRANSPOSE4_PS(last[0], last[1], last[2], last[3]);
        QTV_UNROLL for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
            _mm_storeu_ps(output + lane * run, first[lane]);
            _mm_storeu_ps(output + lane * run + 3, last[lane]);
        }
    }
#else
    static constexpr int group_rows = 0;
    static constexpr int narrow_rows = 0;
#endif

    // The parallel recurrence (kernels/parallel.h): lane l + 1 takes lane
    // l's value, lane 0 `first`.
    static vector shift_in(vector v, double first) {
        return _mm256_blend_pd(_mm256_permute4x64_pd(v, 0x90), _mm256_set1_pd(first), 0x1);
    }

    // The certified window (kernels/certified_window.h): |v|, and one bit a
    // lane (lane l at bit l) of a comparison.
    static vector magnitude(vector v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static int same_bits(floats a, floats b) {
        return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))));
    }
    static int less(vector a, vector b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LT_OQ)); }
    static int equal(vector a, vector b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ)); }
    // Lane l to at[l x stride]: one store each, straight from the register.
    static void store_lanes(float* at, std::ptrdiff_t stride, floats f) {
        _mm_store_ss(at, f);
        const int lane1 = _mm_extract_ps(f, 1), lane2 = _mm_extract_ps(f, 2), lane3 = _mm_extract_ps(f, 3);
        std::memcpy(at + stride, &lane1, sizeof lane1);
        std::memcpy(at + 2 * stride, &lane2, sizeof lane2);
        std::memcpy(at + 3 * stride, &lane3, sizeof lane3);
    }

    // The movement a row at a time (kernels/movement_rows.h).  Bar `at` of
    // each lane, lanes `step` floats apart, widened.
    static vector lanes_at(const float* prices, std::ptrdiff_t step, std::ptrdiff_t at) {
        return _mm256_cvtps_pd(_mm_set_ps(prices[3 * step + at], prices[2 * step + at], prices[step + at], prices[at]));
    }
    // Four consecutive bars of each lane as four rows, widened: each price
    // widened once.
    static void rows_of_four(const float* prices, std::ptrdiff_t step, vector (&rows)[4]) {
        __m128 r0 = _mm_loadu_ps(prices), r1 = _mm_loadu_ps(prices + step);
        __m128 r2 = _mm_loadu_ps(prices + 2 * step), r3 = _mm_loadu_ps(prices + 3 * step);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        rows[0] = _mm256_cvtps_pd(r0);
        rows[1] = _mm256_cvtps_pd(r1);
        rows[2] = _mm256_cvtps_pd(r2);
        rows[3] = _mm256_cvtps_pd(r3);
    }
    // Eight bars of one lane in float, for the movement where its
    // differences are exact.
    struct eight {
        using vector = __m256;
        static vector load(const float* prices) { return _mm256_loadu_ps(prices); }
        static vector broadcast(float value) { return _mm256_set1_ps(value); }
        static vector subtract(vector a, vector b) { return _mm256_sub_ps(a, b); }
        static vector where_above(vector value, vector other) {
            return _mm256_and_ps(_mm256_cmp_ps(_mm256_max_ps(_mm256_setzero_ps(), other), value, _CMP_LT_OQ), value);
        }
        // vminps and vmaxps give their second operand where either is a NaN.
        static vector smaller(vector a, vector b) { return _mm256_min_ps(a, b); }
        static vector larger(vector a, vector b) { return _mm256_max_ps(a, b); }
        static void store(float* values, vector v) { _mm256_storeu_ps(values, v); }
    };
    // The movement of eight bars of each lane (m[l] lane l's) into eight
    // rows of four, widened and scaled: rows[4 k .. 4 k + 3] is row k.
    static void scaled_rows_of_eight(const eight::vector (&m)[4], vector scale, double* rows) {
        // Each 128-bit half of u[k] is row k (low) and row k + 4 (high).
        const __m256 t0 = _mm256_unpacklo_ps(m[0], m[1]), t1 = _mm256_unpackhi_ps(m[0], m[1]);
        const __m256 t2 = _mm256_unpacklo_ps(m[2], m[3]), t3 = _mm256_unpackhi_ps(m[2], m[3]);
        const __m256 u[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                             _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
        for (int k = 0; k < 4; ++k) {
            _mm256_storeu_pd(rows + 4 * k, _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_castps256_ps128(u[k]))));
            _mm256_storeu_pd(rows + 4 * (k + 4), _mm256_mul_pd(scale, _mm256_cvtps_pd(_mm256_extractf128_ps(u[k], 1))));
        }
    }
};

}  // namespace
}  // namespace qtv

#endif  // QTV_X86_AVX2_H
