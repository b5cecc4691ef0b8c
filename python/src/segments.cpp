#include "segments.h"

#include <algorithm>
#include <cstring>

#include "driver/compute.h"
#include "driver/fp_environment.h"
#include "many.h"
#include "stages/stages.h"

namespace qtv_python {
namespace {

// A segment's least bars: its thread's start and its warm-up against its
// bars.  Measured on one history cut in two, two threads against one (Zen
// 5, shared with other work; bench/python/bench_threads.py): segments of
// 2^16 bars 0.6x to 0.8x, of 2^17 0.7x to 1.1x, of 2^18 1.0x to 1.7x, of
// 2^19 1.6x to 2.0x, over several runs at lengths 14 and 500; on Zen 3
// (cpu family 25, load average about 10 of 15 cores), at 14 and 500:
// 2^16 0.81x and 0.95x, 2^17 1.00x and 1.18x, 2^18 1.12x and 1.34x, 2^19
// 1.56x and 1.73x.  A thread's start costs about what 2^16 bars do.
constexpr std::int64_t least_segment_bars = std::int64_t{1} << 18;
// ... and at least this many times its warm-up and its ring, which it
// computes beside its own bars.
constexpr std::int64_t least_bars_per_overhead = 16;
// A table's segments (table_segments_for) take whole rows, and their
// warm-up is the first stage alone, about a third of a bar's work at length
// 14: at least this many rows per row of warm-up and ring.
constexpr std::int64_t least_rows_per_overhead = 8;
// The bars a repair runs both recurrences on from a ring that differs,
// looking for where they meet: this many per tap, or an eighth of the
// segment where more (a series standing still keeps two starts apart
// until it moves again), before it computes the whole segment again: a
// search that fails costs a fraction of that segment's time.  After one
// has failed, the segments after it search only the bars per tap: an
// exactly periodic history fails every search (measured: a zigzag of 50 M
// bars took 0.78x of one thread's time on 8 threads with the long
// searches).
constexpr std::int64_t repair_patience_per_tap = 64;
constexpr std::int64_t repair_patience_share = 8;

}  // namespace

std::int64_t warmup_bars(std::int32_t length, const segment_tuning& tuning) {
    const std::int32_t per_tap = tuning.warmup_per_tap >= 0 ? tuning.warmup_per_tap : warmup_per_tap;
    return static_cast<std::int64_t>(per_tap) * length;
}

namespace {

bool same_bits(const double* a, const double* b, std::int32_t count) {
    return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

// The first bar from `from` on (before `limit`) where the recurrence from
// `exact` and the one from `estimate` (both the values of bar from - 1)
// have the same bits, or -1 where they do not meet before it.
std::int64_t meeting(const float* high, const float* low, double factor, double exact, double estimate,
                     std::int32_t from, std::int64_t limit) {
    // The estimate's values a block at a time, the exact ones over them
    // until they meet; short blocks first, as most meet within a few bars.
    constexpr std::int32_t most = 4096;
    double values[most];
    std::int32_t block = 64;
    for (std::int64_t i = from; i < limit;) {
        const auto begin = static_cast<std::int32_t>(i);
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(block, limit - i));
        const double last = qtv::smooth_movement(high, low, factor, estimate, begin, begin + count, values, 1);
        const std::int32_t written = qtv::repair_smoothed(high, low, factor, exact, begin, begin + count, values, 1);
        if (written < count) return i + written;
        exact = values[count - 1];
        estimate = last;
        i += count;
        block = std::min(block * 2, most);
    }
    return -1;
}

}  // namespace

std::int64_t segments_for(std::int64_t bars, std::int32_t length, std::int64_t share, const segment_tuning& tuning) {
    if (length < 1 || bars < 2 || length >= bars) return 1;
    if (tuning.segment_bars > 0) {
        const std::int64_t first = std::max<std::int64_t>(tuning.segment_bars, length);
        return first >= bars ? 1 : 1 + (bars - first + tuning.segment_bars - 1) / tuning.segment_bars;
    }
    // (Compared before it is multiplied: a warm-up forced beyond the
    // history would overflow.)
    const std::int64_t overhead = warmup_bars(length, tuning) + length;
    if (overhead > bars / least_bars_per_overhead) return 1;
    const std::int64_t least = std::max(least_segment_bars, least_bars_per_overhead * overhead);
    if (share < least) share = least;
    return std::max<std::int64_t>(1, std::min((bars + share - 1) / share, bars / least));
}

std::vector<std::int32_t> segment_bounds(std::int32_t bars, std::int32_t length, std::int64_t count,
                                         const segment_tuning& tuning) {
    std::vector<std::int32_t> bounds{0};
    if (tuning.segment_bars > 0) {
        for (std::int64_t b = std::max<std::int64_t>(tuning.segment_bars, length); b < bars; b += tuning.segment_bars)
            bounds.push_back(static_cast<std::int32_t>(b));
    } else {
        for (std::int64_t k = 1; k < count; ++k) bounds.push_back(static_cast<std::int32_t>(bars * k / count));
    }
    bounds.push_back(bars);
    return bounds;
}

std::int64_t table_segments_for(std::int64_t rows, std::int64_t columns, std::int32_t length, std::int64_t threads,
                                const segment_tuning& tuning) {
    if (length < 1 || rows < 2 || length >= rows || columns < 1) return 1;
    if (tuning.segment_bars > 0) return segments_for(rows, length, rows, tuning);
    const std::int64_t overhead = warmup_bars(length, tuning) + length;
    if (overhead > rows / least_rows_per_overhead) return 1;
    const std::int64_t least =
        std::max((least_segment_bars + columns - 1) / columns, least_rows_per_overhead * overhead);
    return std::max<std::int64_t>(1, std::min(threads, rows / least));
}

segmented_history::segmented_history(std::int32_t bars, std::int32_t length, std::int64_t count,
                                     const segment_tuning& tuning)
    : length_(length), warmup_(warmup_bars(length, tuning)), bounds_(segment_bounds(bars, length, count, tuning)) {
    const auto rings = static_cast<std::size_t>(segments()) * static_cast<std::size_t>(length);
    starts_.resize(rings);
    ends_.resize(rings);
}

void segmented_history::compute(std::int64_t k, const qtv::implementation& implementation, const float* high,
                                const float* low, float* output) {
    const std::int32_t b = begin(k), e = begin(k + 1), length = length_;
    double* ring_end = k + 1 < segments() ? end(k) : nullptr;
    if (k == 0) {
        computed(qtv::compute_part(&implementation, high, low, length, e, output, {nullptr, ring_end}));
        return;
    }
    {
        // The estimate in the environment the computation runs in, so that
        // its steps are the computation's.
        const qtv::default_arithmetic_environment environment;
        const double factor = 1.0 / static_cast<double>(length);
        // From bar first - 1's value: 0.0, which is bar 0's own where first
        // is 1.
        const auto first = static_cast<std::int32_t>(std::max<std::int64_t>(1, b - length - warmup_));
        const std::int32_t ring = b - length;
        double previous = 0.0;
        constexpr std::int32_t block = 512;
        double warm[block];
        for (std::int32_t i = first; i < ring; i += block) {
            previous = qtv::smooth_movement(high, low, factor, previous, i, std::min(i + block, ring), warm, 1);
        }
        qtv::smooth_movement(high, low, factor, previous, std::max(ring, first), b,
                             start(k) + (std::max(ring, first) - ring), 1);
        if (first > ring) start(k)[0] = 0.0;  // bar 0 (ring = 0 only where length = b)
    }
    computed(qtv::compute_part(&implementation, high + (b - length), low + (b - length), length, e - b + length,
                               output + (b - length), {start(k), ring_end}));
}

std::int32_t differing_bars(const double* exact, const double* estimate, std::int32_t length) {
    std::int32_t differing = length;
    while (differing > 0 && same_bits(exact + differing - 1, estimate + differing - 1, 1)) --differing;
    return differing;
}

std::int64_t repair_segment(const qtv::implementation& implementation, const float* high, const float* low,
                            std::int32_t length, std::int32_t bar_count, const double* exact,
                            const double* estimate, double* end, float* output, bool& failed) {
    // The bars from the last one where the rings differ: the estimate is
    // exact from bar met on (bars of the part, whose bar length is the
    // segment's first).
    const std::int32_t differing = differing_bars(exact, estimate, length);
    if (differing == 0) return 0;
    const qtv::default_arithmetic_environment environment;
    const double factor = 1.0 / static_cast<double>(length);
    const std::int32_t b = length, e = bar_count;
    std::int64_t met = differing;
    if (differing == length) {
        const std::int64_t patience =
            std::max(repair_patience_per_tap * length, failed ? 0 : static_cast<std::int64_t>(e - b) / repair_patience_share);
        met = meeting(high, low, factor, exact[length - 1], estimate[length - 1], b,
                      std::min<std::int64_t>(e - length + 1, b + patience));
        failed = failed || met < 0;
    }
    if (met >= 0 && met <= e - length) {
        // Outputs b .. met + length - 2 read a value before bar met; the
        // end ring, bars e - length on, is exact.
        const auto wrong_end = static_cast<std::int32_t>(met + length - 1);
        if (wrong_end <= b) return 0;
        computed(qtv::compute_part(&implementation, high, low, length, wrong_end, output, {exact, nullptr}));
        return wrong_end - b;
    }
    // Not met, or only within the end ring (a segment shorter than length):
    // the whole segment, and its end.
    computed(qtv::compute_part(&implementation, high, low, length, e, output, {exact, end}));
    return e - b;
}

std::int64_t segmented_history::repair(const qtv::implementation& implementation, const float* high, const float* low,
                                       float* output) {
    const std::int32_t length = length_;
    std::int64_t again = 0;
    bool failed = false;
    for (std::int64_t k = 1; k < segments(); ++k) {
        const std::int32_t b = begin(k), e = begin(k + 1);
        again += repair_segment(implementation, high + (b - length), low + (b - length), length, e - b + length,
                                end(k - 1), start(k), k + 1 < segments() ? end(k) : nullptr, output + (b - length),
                                failed);
    }
    return again;
}

}  // namespace qtv_python
