// The window stage over the laned layout, written once over an op set
// (op_set.h).
//
// Layout: a chunk of output bars is cut into `lanes` consecutive runs of
// `run` bars, one run per vector lane.  Row r of the buffer holds, in
// lane l, the smoothed movement that lane l's run needs at row r: rows
// 0 .. length - 2 are the bars before the run, row length - 1 + m the bar of
// the run's output m.  Output m of every lane then reads the rows
// m + length - 1 - j for taps j = 0 .. length - 1: one whole row per tap, so a
// vector load serves every lane at once and is aligned.
//
// Each lane keeps its own weighted sum, and the taps are added in order
// j = 0 .. length - 1 starting from 0.0, exactly as window_scalar does, so
// every bar gets the same bits whichever kernel computes it.  A tile of
// `tile_rows` neighbouring outputs is kept in registers: consecutive taps of
// neighbouring outputs read the same rows one step apart, so each tap loads
// one new row and reuses the others from registers.  The loop then runs at
// the rate of the adder (two vector additions a cycle on current x86), not
// of the loads.  Products and sums stay separate instructions: the kernel
// files are built without FMA.
//
// Include only from a kernel file compiled for that instruction set.
#ifndef QTV_WINDOW_H
#define QTV_WINDOW_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/op_set.h"
#include "kernels/parallel.h"
#include "tuning.h"

namespace qtv {
namespace {

// Smooths the next `bars` bars of a pending recurrence (kernels.h); the
// parallel one's advance is in parallel.h.
template <class isa>
inline void advance(smoothing& next, std::int32_t bars) {
    if (bars > next.remaining) bars = next.remaining;
    next.remaining -= bars;
    double value = next.previous;
    double* at = next.next_bar;
    for (; bars > 0; --bars) {
        value = *at + next.decay * value;
        *at = value;
        at += next.stride;
        if (--next.left_in_lane == 0) {
            // The first row of the next lane's column.
            at += 1 - std::ptrdiff_t{next.run} * next.stride;
            next.left_in_lane = next.run;
        }
    }
    next.previous = value;
    next.next_bar = at;
}

// Narrowing without a division.  An output is RN_f(RN_d(S / W)): the
// weighted sum over the weight sum, rounded to a double and then to a
// float.  A division takes a vector divider many cycles, and at short
// lengths a tile's seven divisions cost as much as its taps.  Instead
// q = RN_d(S x r) with r = RN_d(1 / W), and RN_f(q) is taken wherever it
// provably has the bits of RN_f(RN_d(S / W)):
//
//   Let t = S / W, d = RN_d(t), u = 2^-53, and q normal with exponent e
//   (2^e <= |q| < 2^(e+1), ulp(q) = 2^(e-52)).  With no underflow or
//   overflow, q = t (1 + a)(1 + b), |a|, |b| <= u, so |q - t| <= (2u + u^2)|t|
//   and |t| <= |q| / (1 - 3u) < 2^(e+1) / (1 - 3u): |q - t| < 2.01 ulp(q).
//   t lies below 2^(e+2), so ulp(t) <= 2 ulp(q) and |d - t| <= ulp(q).
//   Hence |d - q| < 3.01 ulp(q).
//
//   RN_f takes one value over each open interval between two neighbouring
//   midpoints of floats.  Inside q's binade the floats are 2^29 ulp(q)
//   apart and the midpoints are the doubles whose 29 low significand bits
//   are 1000...0 (2^28); the nearest midpoint outside the binade is at least
//   2^27 ulp(q) away.  So if the 29 low bits of q differ from 2^28 by more
//   than quick::margin >= 4, no midpoint lies within 4 ulp(q) of q, none lies
//   between q and d, and RN_f(q) = RN_f(d).
//
//   That holds where the floats around q are normal ones and no overflow
//   lies near: 2^-126 <= |q| < 2^127.  (The subnormal floats just below
//   2^-126 keep the spacing of the binade above it; 2^127 is far from the
//   overflow midpoint 2^128 - 2^103.)  The product then neither underflows
//   nor overflows, as the first step needs.  Zeros, NaNs and infinities
//   fall outside the range.
//
// Both tests are one comparison per 32-bit half of q: with the sign taken
// off, the high half (sign, exponent and 20 significand bits) lies in
// [2^-126's, 2^127's), and the low half's 29 low bits lie outside
// [2^28 - margin, 2^28 + margin].  Each half is masked and offset so that
// it passes exactly when it is at most a limit as an unsigned number, and
// shifted by 2^31 so that a signed comparison tells it.  A kernel divides
// wherever one lane of its tile fails.
namespace quick {
constexpr std::uint32_t margin = 8;
constexpr std::uint32_t sign_flip = 0x80000000u;
// High half: |q|'s bits from 2^-126 (0x38100000) up to 2^127 (0x47E00000).
constexpr std::uint32_t high_mask = 0x7FFFFFFFu;
constexpr std::uint32_t high_offset = 0x38100000u;
constexpr std::uint32_t high_limit = 0x47E00000u - high_offset - 1;
// Low half: its 29 low bits L pass where L - 2^28 - margin - 1 (mod 2^32)
// is at most 2^32 - 2 margin - 2, that is where |L - 2^28| > margin.
constexpr std::uint32_t low_mask = (1u << 29) - 1;
constexpr std::uint32_t low_offset = (1u << 28) + margin + 1;
constexpr std::uint32_t low_limit = 0xFFFFFFFFu - 2 * margin - 1;
// What the kernels compare: (half & mask) - shifted offset > shifted limit
// (signed) fails.
constexpr std::int32_t as_signed(std::uint32_t value) {
    return value < sign_flip ? static_cast<std::int32_t>(value) : -static_cast<std::int32_t>(~value) - 1;
}
constexpr std::int32_t high_shifted_offset = as_signed(high_offset ^ sign_flip);
constexpr std::int32_t high_shifted_limit = as_signed(high_limit ^ sign_flip);
constexpr std::int32_t low_shifted_offset = as_signed(low_offset ^ sign_flip);
constexpr std::int32_t low_shifted_limit = as_signed(low_limit ^ sign_flip);
static_assert(margin >= 4, "the margin must cover |d - q| < 3.01 ulp(q)");
}  // namespace quick

// The test above on a vector of quotients: each 32-bit half that fails it
// as all ones, or as a set bit where greater32 gives a mask.  The op set
// gives its 32-bit integer operations (bits, as_bits, halves(low, high) for
// a constant of every double's two halves, and_bits, subtract32, greater32
// signed, and either and any over what greater32 gives).
template <class isa>
inline auto failed_halves(typename isa::vector quotient) {
    using namespace quick;
    const typename isa::bits mask = isa::halves(as_signed(low_mask), as_signed(high_mask));
    const typename isa::bits offset = isa::halves(low_shifted_offset, high_shifted_offset);
    const typename isa::bits limit = isa::halves(low_shifted_limit, high_shifted_limit);
    return isa::greater32(isa::subtract32(isa::and_bits(isa::as_bits(quotient), mask), offset), limit);
}

// A whole tile's narrowing: by the reciprocal where all its quotients pass
// the test (by_reciprocal), else by division; then the op set's stores of
// the tile (store_group), whose outputs all lie below `outputs`.
template <class isa, std::size_t rows, bool by_reciprocal>
inline void narrow_group(const typename isa::vector (&sum)[rows], typename isa::vector weight_sum,
                         typename isa::vector reciprocal, float* output, std::int32_t run) {
    typename isa::floats narrowed[rows];
    bool divide = true;
    if constexpr (by_reciprocal) {
        typename isa::vector quotient[rows];
        auto failed = failed_halves<isa>(quotient[0] = isa::multiply(sum[0], reciprocal));
        QTV_UNROLL for (std::size_t k = 1; k < rows; ++k) {
            quotient[k] = isa::multiply(sum[k], reciprocal);
            failed = isa::either(failed, failed_halves<isa>(quotient[k]));
        }
        divide = isa::any(failed);
        if (!divide) QTV_UNROLL for (std::size_t k = 0; k < rows; ++k) narrowed[k] = isa::to_floats(quotient[k]);
    }
    if (divide) {
        QTV_UNROLL for (std::size_t k = 0; k < rows; ++k) narrowed[k] = isa::to_floats(isa::divide(sum[k], weight_sum));
    }
    isa::store_group(narrowed, output, run);
}

// One tile of `rows` neighbouring outputs of every lane, from output
// `first` of each run.  An op set may write out a tap group of group_rows
// rows (0 for none): tap_group(sum, data, weights, newest), the loop body
// below for one group; and the narrowing of a tile of narrow_rows rows (0
// for none): the integer operations of the reciprocal test and
// store_group.
//
// A kernel given a pending recurrence (next, not null) advances it by
// per_group bars after each tap group: advance<isa>(pending&, bars), for
// smoothing here, for parallel_smoothing in parallel.h.
template <class isa, int rows, class pending, bool by_reciprocal>
inline void window_rows(const window_args& chunk, typename isa::vector weight_sum, typename isa::vector reciprocal,
                        std::int32_t first, pending* next, std::int32_t per_group) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t row = isa::lanes;
    const double* const weights = chunk.weights;
    const std::int32_t length = chunk.length;
    // The newest row of output `first`; tap j of output first + k reads row
    // (newest + k - j).
    const double* newest = chunk.rows + (std::ptrdiff_t{first} + length - 1) * row;

    vector sum[std::size_t{rows}];
    vector data[std::size_t{rows}];  // data[(k - j) mod rows] holds row newest + k - j
    QTV_UNROLL for (int k = 0; k < rows; ++k) {
        sum[k] = isa::zero();
        data[k] = isa::load(newest + k * row);
    }

    // After tap j the row no output needs any more (newest + rows - 1 - j)
    // makes room for the row all of them need next (newest - j - 1).  Taps
    // go in groups of `rows` so that every register index is a constant.
    std::int32_t j0 = 0;
    for (; j0 + rows < length; j0 += rows) {
        if constexpr (rows == isa::group_rows) {
            isa::tap_group(sum, data, weights + j0, newest - std::ptrdiff_t{j0} * row);
        } else {
            QTV_UNROLL for (int p = 0; p < rows; ++p) {
                const std::int32_t j = j0 + p;
                const vector weight = isa::broadcast(weights[j]);
                QTV_UNROLL for (int k = 0; k < rows; ++k) {
                    sum[k] = isa::add(sum[k], isa::multiply(weight, data[(k - p + rows) % rows]));
                }
                data[rows - 1 - p] = isa::load(newest - std::ptrdiff_t{j + 1} * row);
            }
        }
        if (next != nullptr) advance<isa>(*next, per_group);
    }
    QTV_UNROLL for (int p = 0; p < rows; ++p) {
        const std::int32_t j = j0 + p;
        if (j >= length) break;
        const vector weight = isa::broadcast(weights[j]);
        QTV_UNROLL for (int k = 0; k < rows; ++k) {
            sum[k] = isa::add(sum[k], isa::multiply(weight, data[(k - p + rows) % rows]));
        }
        if (j + 1 < length) data[rows - 1 - p] = isa::load(newest - std::ptrdiff_t{j + 1} * row);
    }
    if (next != nullptr) advance<isa>(*next, per_group);

    // Lane l's output m belongs to bar l * run + m of the chunk; the last
    // chunk may end inside a lane.
    const std::int32_t run = chunk.run;
    if constexpr (rows == isa::narrow_rows) {
        if (std::int64_t{isa::lanes - 1} * run + first + rows <= chunk.outputs) {
            narrow_group<isa, std::size_t{rows}, by_reciprocal>(sum, weight_sum, reciprocal, chunk.output + first,
                                                               chunk.lane_stride);
            return;
        }
    }
    float narrowed[std::size_t{rows}][isa::lanes];
    QTV_UNROLL for (int k = 0; k < rows; ++k) isa::store_floats(narrowed[k], isa::to_floats(isa::divide(sum[k], weight_sum)));
    for (std::int32_t lane = 0; lane < isa::lanes; ++lane) {
        const std::int64_t start = std::int64_t{lane} * run + first;
        float* const out = chunk.output + std::ptrdiff_t{lane} * chunk.lane_stride + first;
        QTV_UNROLL for (int k = 0; k < rows; ++k) {
            if (start + k < chunk.outputs) out[k] = narrowed[k][lane];
        }
    }
}

// The next chunk's bars spread evenly over the tap groups of the tiles:
// the fewest bars a group that takes them all.  Formed without a 64-bit
// division, which 32-bit x86 leaves to a library routine.
inline std::int32_t bars_per_group(std::int32_t bars, std::int32_t tiles, std::int32_t length, int tile_rows) {
    const std::int64_t groups = std::int64_t{tiles} * ((length - 1) / tile_rows + 1);
    if (groups <= 0 || bars <= 0) return 0;
    if (groups >= bars) return 1;
    const auto few_groups = static_cast<std::int32_t>(groups);
    return bars / few_groups + (bars % few_groups != 0);
}

// The window over a chunk in tiles of tile_rows rows (tuning.h), the
// rows a run leaves after them one at a time.
//
// by_reciprocal: where the window's own work is the limit.  The test costs
// some vector operations a row, which a window that waits on the
// recurrence it completes on the way (one bar at a time) pays for with
// nothing: its division is hidden, its test slows the recurrence's chain
// (measured: zigzag series 3% slower at length 14).
template <class isa, int tile_rows, bool by_reciprocal, class pending = smoothing>
inline void window_chunk(const window_args& chunk, pending* next) {
    const typename isa::vector divisor = isa::broadcast(chunk.weight_sum);
    const typename isa::vector reciprocal = isa::broadcast(1.0 / chunk.weight_sum);
    const std::int32_t run = chunk.run;
    const std::int32_t per_group =
        next != nullptr ? bars_per_group(next->remaining, run / tile_rows, chunk.length, tile_rows) : 0;
    std::int32_t m = 0;
    for (; run - m >= tile_rows; m += tile_rows) {
        window_rows<isa, tile_rows, pending, by_reciprocal>(chunk, divisor, reciprocal, m, next, per_group);
    }
    for (; m < run; ++m) {
        window_rows<isa, 1, pending, by_reciprocal>(chunk, divisor, reciprocal, m, static_cast<pending*>(nullptr), 0);
    }
    if (next != nullptr) advance<isa>(*next, next->remaining);
}

}  // namespace
}  // namespace qtv

#endif  // QTV_WINDOW_H
