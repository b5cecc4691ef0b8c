// AVX-512, eight doubles a vector: the one description of the set
// (kernels/op_set.h) for every AVX-512 kernel, the window, the movement, the
// parallel recurrence and the certified window.  Include only from files
// built with -mavx512f -mavx512dq -mavx512vl, called only where the CPU has
// those and the operating system saves the opmask and all 32 vector
// registers (x86_features.cpp).  No FMA: products and sums stay separate
// instructions.
//
// Comparisons give an opmask, a bit a lane, which is what the selections
// and the certified window's decisions want: a masked move keeps a value
// or gives +0.0 in one instruction, and the lane bits need no movemask.
#ifndef QTV_X86_AVX512_H
#define QTV_X86_AVX512_H

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which its own uninitialised-use warnings then name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arch/x86/seven_rows.h"
#include "kernels/op_set.h"

namespace qtv {
namespace {

struct avx512 {
    using vector = __m512d;
    using floats = __m256;
    static constexpr std::int32_t lanes = 8;

    static vector zero() { return _mm512_setzero_pd(); }
    static vector broadcast(double value) { return _mm512_set1_pd(value); }
    static vector load(const double* values) { return _mm512_loadu_pd(values); }
    static void store(double* values, vector v) { _mm512_storeu_pd(values, v); }
    static vector add(vector a, vector b) { return _mm512_add_pd(a, b); }
    static vector subtract(vector a, vector b) { return _mm512_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm512_mul_pd(a, b); }
    static vector divide(vector a, vector b) { return _mm512_div_pd(a, b); }
    static vector widen(const float* prices) { return _mm512_cvtps_pd(_mm256_loadu_ps(prices)); }
    // vmaxpd gives its second operand where either is a NaN, as in AVX2.
    static vector where_above(vector value, vector other) {
        return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(_mm512_max_pd(_mm512_setzero_pd(), other), value, _CMP_LT_OQ),
                                   value);
    }
    static floats to_floats(vector v) { return _mm512_cvtpd_ps(v); }
    static void store_floats(float* values, floats f) { _mm256_storeu_ps(values, f); }

    // The reciprocal narrowing's test (kernels/window.h) on 32-bit halves;
    // the comparison gives a mask, and the masks of a tile are or-ed.
    using bits = __m512i;
    using failed_bits = __mmask16;
    static bits as_bits(vector v) { return _mm512_castpd_si512(v); }
    static bits halves(std::int32_t low, std::int32_t high) {
        return _mm512_set1_epi64(static_cast<long long>((std::uint64_t{static_cast<std::uint32_t>(high)} << 32) |
                                                        static_cast<std::uint32_t>(low)));
    }
    static bits and_bits(bits a, bits b) { return _mm512_and_si512(a, b); }
    static bits subtract32(bits a, bits b) { return _mm512_sub_epi32(a, b); }
    static failed_bits greater32(bits a, bits b) { return _mm512_cmpgt_epi32_mask(a, b); }
    static failed_bits either(failed_bits a, failed_bits b) { return static_cast<failed_bits>(a | b); }
    static bool any(failed_bits b) { return b != 0; }

    // Seven rows a tile, as for AVX2: with 32 registers GCC keeps the
    // tile's sums and rows in registers itself, so no group is written
    // out; the narrowing of a tile is the op set's.
    static constexpr int group_rows = 0;
    static constexpr int narrow_rows = 7;

    // Eight rows of eight floats, one per lane each, transposed: t[l] holds
    // element l of every row.
    static void transpose(const __m256 (&r)[8], __m256 (&t)[8]) {
        __m256 u[8], v[8];
        for (int k = 0; k < 8; k += 2) {
            u[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
            u[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
        }
        // v[k] (k < 4) holds element k of rows 0-3 in its low half and
        // element k + 4 in its high half; v[k + 4] the same of rows 4-7.
        for (int half = 0; half < 8; half += 4) {
            v[half] = _mm256_shuffle_ps(u[half], u[half + 2], 0x44);
            v[half + 1] = _mm256_shuffle_ps(u[half], u[half + 2], 0xEE);
            v[half + 2] = _mm256_shuffle_ps(u[half + 1], u[half + 3], 0x44);
            v[half + 3] = _mm256_shuffle_ps(u[half + 1], u[half + 3], 0xEE);
        }
        for (int k = 0; k < 4; ++k) {
            t[k] = _mm256_permute2f128_ps(v[k], v[k + 4], 0x20);
            t[k + 4] = _mm256_permute2f128_ps(v[k], v[k + 4], 0x31);
        }
    }
    // A tile's seven narrowed rows, each one output of every lane; lane
    // l's seven outputs are consecutive floats: one transpose (the seventh
    // row standing in for an eighth) and a masked store of seven floats a
    // lane, which writes nothing of the outputs after them.
    static void store_group(const floats (&rows)[7], float* output, std::int32_t run) {
        const __m256 eight_rows[8] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6], rows[6]};
        __m256 by_lane[8];
        transpose(eight_rows, by_lane);
        QTV_UNROLL for (std::ptrdiff_t lane = 0; lane < 8; ++lane) {
            _mm256_mask_storeu_ps(output + lane * run, 0x7F, by_lane[lane]);
        }
    }

    // The parallel recurrence (kernels/parallel.h): lane l + 1 takes lane
    // l's value, lane 0 `first`.
    static vector shift_in(vector v, double first) {
        return _mm512_castsi512_pd(
            _mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(_mm512_set1_pd(first)), 7));
    }

    // The certified window (kernels/certified_window.h): |v|, and one bit a
    // lane (lane l at bit l) of a comparison.
    static vector magnitude(vector v) { return _mm512_abs_pd(v); }
    static int same_bits(floats a, floats b) {
        return _mm256_cmpeq_epi32_mask(_mm256_castps_si256(a), _mm256_castps_si256(b));
    }
    static int less(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static int equal(vector a, vector b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    // Lane l to at[l x stride]: one store each, straight from the register
    // (each half's lanes extracted as AVX2 does its four).
    static void store_lanes(float* at, std::ptrdiff_t stride, floats f) {
        const __m128 low = _mm256_castps256_ps128(f), high = _mm256_extractf128_ps(f, 1);
        _mm_store_ss(at, low);
        _mm_store_ss(at + 4 * stride, high);
        const int lane1 = _mm_extract_ps(low, 1), lane2 = _mm_extract_ps(low, 2), lane3 = _mm_extract_ps(low, 3);
        const int lane5 = _mm_extract_ps(high, 1), lane6 = _mm_extract_ps(high, 2), lane7 = _mm_extract_ps(high, 3);
        std::memcpy(at + stride, &lane1, sizeof lane1);
        std::memcpy(at + 2 * stride, &lane2, sizeof lane2);
        std::memcpy(at + 3 * stride, &lane3, sizeof lane3);
        std::memcpy(at + 5 * stride, &lane5, sizeof lane5);
        std::memcpy(at + 6 * stride, &lane6, sizeof lane6);
        std::memcpy(at + 7 * stride, &lane7, sizeof lane7);
    }

    // The movement a row at a time (kernels/movement_rows.h).  Bar `at` of
    // each lane, lanes `step` floats apart, widened.
    static vector lanes_at(const float* prices, std::ptrdiff_t step, std::ptrdiff_t at) {
        return _mm512_cvtps_pd(_mm256_set_ps(prices[7 * step + at], prices[6 * step + at], prices[5 * step + at],
                                             prices[4 * step + at], prices[3 * step + at], prices[2 * step + at],
                                             prices[step + at], prices[at]));
    }
    // Four consecutive bars of each lane as four rows, widened: each price
    // widened once.  Lanes l and l + 4 share a float vector, so that one
    // in-lane transpose of four serves all eight.
    static void rows_of_four(const float* prices, std::ptrdiff_t step, vector (&rows)[4]) {
        __m256 r[4];
        for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
            r[lane] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(prices + lane * step)),
                                           _mm_loadu_ps(prices + (lane + 4) * step), 1);
        }
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        rows[0] = _mm512_cvtps_pd(_mm256_shuffle_ps(t0, t2, 0x44));
        rows[1] = _mm512_cvtps_pd(_mm256_shuffle_ps(t0, t2, 0xEE));
        rows[2] = _mm512_cvtps_pd(_mm256_shuffle_ps(t1, t3, 0x44));
        rows[3] = _mm512_cvtps_pd(_mm256_shuffle_ps(t1, t3, 0xEE));
    }
};

}  // namespace
}  // namespace qtv

#endif  // QTV_X86_AVX512_H
