// The first stage of neighbouring histories of a table whose bars lie by
// rows (numpy's C order: bar i of column k at prices[i x bar_stride + k]),
// written once over an op set (op_set.h): a vector lane per column, so that
// a row of the table is a vector load and no column is gathered.  Groups of
// isa::lanes columns side by side, each group's rows in a buffer of its own
// (bar r of the group's columns at rows[r x lanes]), as a chunk of the
// laned layout lays out its lanes: a window kernel then takes each group
// as it takes a chunk whose lanes are the group's columns.  For double
// prices the op set gives, beyond op_set.h's, widen_rounded(const double*):
// lanes consecutive doubles, each rounded to the nearest float and widened
// again.
//
// Include only from a file compiled for that instruction set.
#ifndef QTV_TABLE_H
#define QTV_TABLE_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/movement.h"
#include "kernels/op_set.h"

namespace qtv {
namespace {

// A hint that the cache line of p is read soon.
inline void read_soon(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 0);
#else
    static_cast<void>(p);
#endif
}

// Rows a call that takes a stretch of each row, not whole rows, asks for
// ahead of the one it reads: its stretches lie a row apart, and a
// hardware prefetcher that follows lines one after another does not see
// them coming (measured on a Zen 3 machine, 200 columns of 100,000 bars
// at length 14, a stretch a thread: on 4 threads 0.70x of the time without
// the hints, on 8 0.74x, on 15 0.71x; whole rows were 7% slower with them).
constexpr std::int32_t table_rows_ahead = 64;

// A vector of a row's prices: floats widened, doubles rounded to floats
// first (the op set's widen_rounded), as a float column would hold them.
template <class isa>
inline typename isa::vector table_prices(const float* prices) {
    return isa::widen(prices);
}
template <class isa>
inline typename isa::vector table_prices(const double* prices) {
    return isa::widen_rounded(prices);
}

// The first stage of bars first .. first + rows - 1 (first >= 1) of
// `groups` groups of columns side by side, group g's columns from
// high + g x lanes: each bar's scaled movement, then the recurrence from
// the group's states on (lanes values a group, the bar before first),
// which end holding the last bar's; bar r of group g's smoothed values at
// out[g x group_stride + r x lanes].  The movement is scaled_bars', lane
// for lane, and the recurrence value + decay x the lane's value of the
// bar before, smooth_movement's multiply and add in its order, so each
// lane has a call's bits.  Movement and recurrence in one pass: each row's
// smoothed values are written once, where two passes would write the
// movement and read it back through the caches; the groups' chains are
// independent, so a row's latencies overlap.  A row of the table at a
// time, its groups in order: where the groups take whole rows, the prices
// are read as they lie, one row after the other, and the row before each
// (the previous bars) is still in the first-level cache; where they take
// a stretch of each row, the rows table_rows_ahead ahead are asked for.
// Reads bars first - 1 .. first + rows - 1.
template <class isa, class Price>
inline void table_first_stage_of(const Price* high, const Price* low, std::ptrdiff_t bar_stride, double factor,
                                 double decay, std::int32_t first, std::int32_t rows, std::int32_t groups,
                                 double* out, std::ptrdiff_t group_stride, double* states) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t lanes = isa::lanes;
    const vector scale = isa::broadcast(factor);
    const vector g_decay = isa::broadcast(decay);
    const Price* h = high + std::ptrdiff_t{first} * bar_stride;
    const Price* l = low + std::ptrdiff_t{first} * bar_stride;
    const std::ptrdiff_t span = std::ptrdiff_t{groups} * lanes;
    const bool stretches = span < (bar_stride < 0 ? -bar_stride : bar_stride);
    constexpr std::ptrdiff_t per_line = 64 / static_cast<std::ptrdiff_t>(sizeof(Price));
    for (std::int32_t r = 0; r < rows; ++r, h += bar_stride, l += bar_stride) {
        if (stretches && r + table_rows_ahead < rows) {
            const Price* const soon_high = h + table_rows_ahead * bar_stride;
            const Price* const soon_low = l + table_rows_ahead * bar_stride;
            for (std::ptrdiff_t k = 0; k < span; k += per_line) {
                read_soon(soon_high + k);
                read_soon(soon_low + k);
            }
            read_soon(soon_high + span - 1);
            read_soon(soon_low + span - 1);
        }
        double* at = out + std::ptrdiff_t{r} * lanes;
        double* state = states;
        for (std::int32_t g = 0; g < groups; ++g, at += group_stride, state += lanes) {
            const Price* const group_high = h + g * lanes;
            const Price* const group_low = l + g * lanes;
            const vector movement =
                scaled_from<isa>(table_prices<isa>(group_high), table_prices<isa>(group_high - bar_stride),
                                 table_prices<isa>(group_low), table_prices<isa>(group_low - bar_stride), scale);
            const vector smoothed = isa::add(movement, isa::multiply(g_decay, isa::load(state)));
            isa::store(state, smoothed);
            isa::store(at, smoothed);
        }
    }
}

}  // namespace
}  // namespace qtv

#endif  // QTV_TABLE_H
