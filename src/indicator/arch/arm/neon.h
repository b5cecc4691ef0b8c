// Advanced SIMD (NEON) on 64-bit Arm, four doubles a vector as two
// registers: the one description of the set (kernels/op_set.h) for every
// kernel, as arch/x86/avx2.h is for AVX2.  Advanced SIMD is part of every
// ARMv8-A CPU, so these are baseline code: no flags, no question to the
// CPU.  Products and sums stay separate instructions (contraction is off;
// vmulq and vaddq are never fused into fmla).
#ifndef QTV_ARM_NEON_H
#define QTV_ARM_NEON_H

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "kernels/op_set.h"
#include "tuning.h"

#if !defined(__aarch64__)
#error "the NEON kernels are built for 64-bit Arm only (QTV_ARCH in cmake/QtvFlags.cmake)"
#endif

namespace qtv {
namespace {

struct neon {
    struct vector {
        float64x2_t low, high;  // lanes 0 and 1, lanes 2 and 3
    };
    using floats = float32x4_t;
    static constexpr std::int32_t lanes = 4;
    static constexpr int group_rows = 0;  // no tap group written out: 32 registers leave the compiler room
    static constexpr int tile_rows = tuning::aarch64_tile_rows;
    static constexpr int narrow_rows = tile_rows;

    static vector zero() { return broadcast(0.0); }
    static vector broadcast(double value) { return {vdupq_n_f64(value), vdupq_n_f64(value)}; }
    static vector load(const double* values) { return {vld1q_f64(values), vld1q_f64(values + 2)}; }
    static void store(double* values, vector v) {
        vst1q_f64(values, v.low);
        vst1q_f64(values + 2, v.high);
    }
    static vector add(vector a, vector b) { return {vaddq_f64(a.low, b.low), vaddq_f64(a.high, b.high)}; }
    static vector subtract(vector a, vector b) { return {vsubq_f64(a.low, b.low), vsubq_f64(a.high, b.high)}; }
    static vector multiply(vector a, vector b) { return {vmulq_f64(a.low, b.low), vmulq_f64(a.high, b.high)}; }
    static vector divide(vector a, vector b) { return {vdivq_f64(a.low, b.low), vdivq_f64(a.high, b.high)}; }
    static vector widen(const float* prices) { return widened(vld1q_f32(prices)); }
    static vector widened(float32x4_t f) { return {vcvt_f64_f32(vget_low_f32(f)), vcvt_high_f64_f32(f)}; }
    // max(0, other) with fmax is a NaN where other is one, so that the
    // comparison fails as the selection needs (op_set.h).
    static float64x2_t above(float64x2_t value, float64x2_t other) {
        const uint64x2_t keep = vcltq_f64(vmaxq_f64(vdupq_n_f64(0.0), other), value);
        return vreinterpretq_f64_u64(vandq_u64(keep, vreinterpretq_u64_f64(value)));
    }
    static vector where_above(vector value, vector other) {
        return {above(value.low, other.low), above(value.high, other.high)};
    }
    static floats to_floats(vector v) { return vcvt_high_f32_f64(vcvt_f32_f64(v.low), v.high); }
    static void store_floats(float* values, floats f) { vst1q_f32(values, f); }

    // The reciprocal narrowing's test (kernels/window.h) on 32-bit halves:
    // a double's low half is the lower lane.
    struct bits {
        uint32x4_t low, high;
    };
    static bits as_bits(vector v) { return {vreinterpretq_u32_f64(v.low), vreinterpretq_u32_f64(v.high)}; }
    static bits halves(std::int32_t low, std::int32_t high) {
        const std::uint32_t pattern[4] = {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high),
                                          static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
        const uint32x4_t v = vld1q_u32(pattern);
        return {v, v};
    }
    static bits and_bits(bits a, bits b) { return {vandq_u32(a.low, b.low), vandq_u32(a.high, b.high)}; }
    static bits either(bits a, bits b) { return {vorrq_u32(a.low, b.low), vorrq_u32(a.high, b.high)}; }
    static bits subtract32(bits a, bits b) { return {vsubq_u32(a.low, b.low), vsubq_u32(a.high, b.high)}; }
    static bits greater32(bits a, bits b) {
        return {vcgtq_s32(vreinterpretq_s32_u32(a.low), vreinterpretq_s32_u32(b.low)),
                vcgtq_s32(vreinterpretq_s32_u32(a.high), vreinterpretq_s32_u32(b.high))};
    }
    static bool any(bits b) { return vmaxvq_u32(vorrq_u32(b.low, b.high)) != 0; }

    // Four rows of four floats, one per lane each, transposed: row k of
    // the result holds element k of every row.
    static void transpose(float32x4_t (&r)[4]) {
        const float32x4_t t0 = vtrn1q_f32(r[0], r[1]), t1 = vtrn2q_f32(r[0], r[1]);
        const float32x4_t t2 = vtrn1q_f32(r[2], r[3]), t3 = vtrn2q_f32(r[2], r[3]);
        const auto wide = [](float32x4_t f) { return vreinterpretq_f64_f32(f); };
        r[0] = vreinterpretq_f32_f64(vtrn1q_f64(wide(t0), wide(t2)));
        r[1] = vreinterpretq_f32_f64(vtrn1q_f64(wide(t1), wide(t3)));
        r[2] = vreinterpretq_f32_f64(vtrn2q_f64(wide(t0), wide(t2)));
        r[3] = vreinterpretq_f32_f64(vtrn2q_f64(wide(t1), wide(t3)));
    }
    // A tile's rows narrowed, each one output of every lane; lane l's
    // outputs are consecutive floats: transposes of four rows (0-3 and
    // 3-6 for seven) give each lane its outputs in overlapping stores.
    template <std::size_t rows>
    static void store_group(const floats (&narrowed)[rows], float* output, std::int32_t run) {
        static_assert(rows >= 4 && rows <= 8, "two transposes of four rows");
        float32x4_t first[4] = {narrowed[0], narrowed[1], narrowed[2], narrowed[3]};
        float32x4_t last[4] = {narrowed[rows - 4], narrowed[rows - 3], narrowed[rows - 2], narrowed[rows - 1]};
        transpose(first);
        transpose(last);
        for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
            vst1q_f32(output + lane * run, first[lane]);
            vst1q_f32(output + lane * run + (rows - 4), last[lane]);
        }
    }

    // The parallel recurrence (kernels/parallel.h): lane l + 1 takes lane
    // l's value, lane 0 `first`.
    static vector shift_in(vector v, double first) {
        return {vextq_f64(vdupq_n_f64(first), v.low, 1), vextq_f64(v.low, v.high, 1)};
    }

    // The certified window (kernels/certified_window.h): |v|, and one bit a
    // lane (lane l at bit l) of a comparison.
    static vector magnitude(vector v) { return {vabsq_f64(v.low), vabsq_f64(v.high)}; }
    static int lane_bits(uint32x4_t mask) {
        const std::uint32_t weights[4] = {1, 2, 4, 8};
        return static_cast<int>(vaddvq_u32(vandq_u32(mask, vld1q_u32(weights))));
    }
    static int lane_bits(uint64x2_t low, uint64x2_t high) {
        return lane_bits(vcombine_u32(vmovn_u64(low), vmovn_u64(high)));
    }
    static int same_bits(floats a, floats b) {
        return lane_bits(vceqq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
    }
    static int less(vector a, vector b) { return lane_bits(vcltq_f64(a.low, b.low), vcltq_f64(a.high, b.high)); }
    static int equal(vector a, vector b) { return lane_bits(vceqq_f64(a.low, b.low), vceqq_f64(a.high, b.high)); }
    // Lane l to at[l x stride].
    static void store_lanes(float* at, std::ptrdiff_t stride, floats f) {
        vst1q_lane_f32(at, f, 0);
        vst1q_lane_f32(at + stride, f, 1);
        vst1q_lane_f32(at + 2 * stride, f, 2);
        vst1q_lane_f32(at + 3 * stride, f, 3);
    }

    // The movement a row at a time (kernels/movement_rows.h).  Bar `at` of
    // each lane, lanes `step` floats apart, widened.
    static vector lanes_at(const float* prices, std::ptrdiff_t step, std::ptrdiff_t at) {
        const float bars[4] = {prices[at], prices[step + at], prices[2 * step + at], prices[3 * step + at]};
        return widened(vld1q_f32(bars));
    }
    // Four consecutive bars of each lane as four rows, widened: each price
    // widened once.
    static void rows_of_four(const float* prices, std::ptrdiff_t step, vector (&rows)[4]) {
        float32x4_t r[4] = {vld1q_f32(prices), vld1q_f32(prices + step), vld1q_f32(prices + 2 * step),
                            vld1q_f32(prices + 3 * step)};
        transpose(r);
        for (int k = 0; k < 4; ++k) rows[k] = widened(r[k]);
    }
    // Eight bars of one lane in float, for the movement where its
    // differences are exact.
    struct eight {
        struct vector {
            float32x4_t low, high;
        };
        static vector load(const float* prices) { return {vld1q_f32(prices), vld1q_f32(prices + 4)}; }
        static vector broadcast(float value) { return {vdupq_n_f32(value), vdupq_n_f32(value)}; }
        static vector subtract(vector a, vector b) { return {vsubq_f32(a.low, b.low), vsubq_f32(a.high, b.high)}; }
        static float32x4_t above(float32x4_t value, float32x4_t other) {
            const uint32x4_t keep = vcltq_f32(vmaxq_f32(vdupq_n_f32(0.0f), other), value);
            return vreinterpretq_f32_u32(vandq_u32(keep, vreinterpretq_u32_f32(value)));
        }
        static vector where_above(vector value, vector other) {
            return {above(value.low, other.low), above(value.high, other.high)};
        }
        // fminnm and fmaxnm give the number where one operand is a NaN:
        // NaNs are left out of the extremes.
        static vector smaller(vector a, vector b) { return {vminnmq_f32(a.low, b.low), vminnmq_f32(a.high, b.high)}; }
        static vector larger(vector a, vector b) { return {vmaxnmq_f32(a.low, b.low), vmaxnmq_f32(a.high, b.high)}; }
        static void store(float* values, vector v) {
            vst1q_f32(values, v.low);
            vst1q_f32(values + 4, v.high);
        }
    };
    // The movement of eight bars of each lane (m[l] lane l's) into eight
    // rows of four, widened and scaled: rows[4 k .. 4 k + 3] is row k.
    static void scaled_rows_of_eight(const eight::vector (&m)[4], vector scale, double* rows) {
        float32x4_t first[4] = {m[0].low, m[1].low, m[2].low, m[3].low};
        float32x4_t last[4] = {m[0].high, m[1].high, m[2].high, m[3].high};
        transpose(first);
        transpose(last);
        for (int k = 0; k < 4; ++k) {
            store(rows + 4 * k, multiply(scale, widened(first[k])));
            store(rows + 4 * (k + 4), multiply(scale, widened(last[k])));
        }
    }
};

}  // namespace
}  // namespace qtv

#endif  // QTV_ARM_NEON_H
