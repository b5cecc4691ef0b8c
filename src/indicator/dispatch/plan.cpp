// Every choice of path for a call: the route at the argument edges, the
// implementation, the pipeline of the stages and the chunks' size.
#include "dispatch/plan.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "dispatch/dispatch.h"
#include "kernels/chunk_size.h"
#include "stages/certified.h"
#include "tuning.h"

namespace qtv {
namespace {

bool overlaps(const float* a, const float* b, std::int32_t count) {
    const auto first_a = reinterpret_cast<std::uintptr_t>(a);
    const auto first_b = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
    return first_a < first_b + bytes && first_b < first_a + bytes;
}

// Output rows per lane of a full chunk: tuning.h.
std::int32_t preferred_run(std::int32_t length) {
    const std::int32_t rows = length > INT32_MAX / tuning::chunk_rows_per_tap
                                  ? INT32_MAX
                                  : std::max(tuning::chunk_rows, tuning::chunk_rows_per_tap * length);
    return rows / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
}

// factor x length, or INT32_MAX where that does not fit.
std::int32_t clamped_product(std::int32_t factor, std::int32_t length) {
    return length > INT32_MAX / factor ? INT32_MAX : factor * length;
}

// Output rows per lane for the parallel first stage: its estimate and
// warm-up fit in one run (tuning.h), a whole number of tiles.
std::int32_t parallel_run(std::int32_t length) {
    const std::int32_t rows = clamped_product(tuning::parallel_lookback_per_tap + tuning::parallel_warmup_per_tap, length);
    if (rows > INT32_MAX - tuning::chunk_row_multiple) return INT32_MAX / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
    return (rows + tuning::chunk_row_multiple - 1) / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
}

// Chunk rows per lane that fit `buffers` buffers beside the padding in room
// doubles (32-bit arithmetic for the division: a 64-bit one would need
// libgcc on 32-bit x86).
std::int32_t fitting_run(std::int32_t room, std::int32_t lanes, std::int32_t length, std::int32_t buffers) {
    return (room - row_padding(lanes)) / buffers / lanes - length + 1;
}

// Output rows per lane of a full chunk in `room` doubles: tuning.h's, or
// where the parallel lanes take the chunks, runs long enough for each
// lane's estimate and warm-up, where two buffers of them still fit: the
// chunks that back off from the parallel lanes then keep the recurrence
// inside the window.  The last chunk takes what is left, even where that
// is too short for the parallel lanes (at length 5,000 over 1,000,000
// bars, 8,762 rows a lane after a chunk of 219,996): chunks evened out so
// that every one takes them were 4 to 7% slower there (each lane's
// estimate costs more than the bars it spares the recurrence), and the
// rest folded into the first chunk 1 to 4%.
std::int32_t chunk_run(std::int32_t lanes, std::int32_t length, std::int32_t room, bool parallel_lanes,
                       bool certified) {
    const std::int32_t fitting = fitting_run(room, lanes, length, 1);
    std::int32_t run = std::min(preferred_run(length), fitting);
    if (!parallel_lanes) return run;
    const std::int32_t wanted = parallel_run(length);
    const std::int32_t two_fit = fitting_run(room, lanes, length, 2);
    // Twice as long where two buffers of them fit: a run of two estimates
    // smoothed at once (a certified plan's chunks, whose stages take
    // turns; any plan's first chunk) goes as two chains (smooth_parallel),
    // and the window's chunks are as fast either way.  Not with one
    // buffer: the chunks that back off then could not keep the recurrence
    // inside the window (measured: zigzag at length 500 10% slower).  A
    // certified plan takes the longer runs in one buffer too.
    if (wanted <= two_fit / 2 && 2 * wanted > run) return 2 * wanted;
    if (wanted > run && (wanted <= two_fit || (certified && wanted <= fitting))) return wanted;
    // A certified plan whose one buffer falls short of the estimate and
    // warm-up: the longest whole runs that fit, as long as they are long
    // enough for the parallel lanes (tuning.h; their estimate then takes
    // in the lane before's), rather than the table in pieces or no
    // parallel lanes.
    const std::int32_t longest = fitting / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
    if (certified && wanted > fitting && tuning::long_enough_for_parallel(longest, length) && longest > run) {
        return longest;
    }
    return run;
}

// The rows of the certified window's suffix table (certified_window.h):
// a whole pane's where the history leaves room for a chunk beside it,
// else a pane's in as few pieces as leave that room; 0 where no number of
// pieces up to tuning::certified_most_pieces does.  Where the first stage
// could go in parallel lanes, the fewest pieces that give their chunks
// runs long enough for them (chunk_run cuts them short of the estimate and
// warm-up first), if any number does: at length 5,000 a whole block's
// table from some 280,000 bars on, the table in two to sixteen pieces from
// some 210,000, and below that a whole pane's table beside runs too short
// for the parallel lanes.
std::int32_t certified_fit(std::int32_t lanes, std::int32_t length, std::int32_t bar_count, bool with_parallel) {
    std::int32_t fitting = 0;
    for (std::int32_t pieces = 1; pieces <= tuning::certified_most_pieces; pieces *= 2) {
        const std::int32_t rows = length / pieces + (length % pieces != 0);
        const std::int64_t room = std::int64_t{bar_count} - static_cast<std::int64_t>(certified_doubles(length, lanes, rows));
        if (room - row_padding(lanes) < std::int64_t{lanes} * length) continue;
        if (fitting == 0) fitting = rows;
        const std::int32_t run = chunk_run(lanes, length, static_cast<std::int32_t>(room), true, true);
        if (!with_parallel || tuning::long_enough_for_parallel(run, length)) {
            return rows;
        }
    }
    return fitting;
}

// A certified plan's chunk run for the kernel (certified_fit's table beside
// it), and whether its first stage goes in parallel lanes, as plan_call
// would lay it out.
struct certified_shape {
    std::int32_t run;
    bool parallel;
};

certified_shape shape_of(const implementation& implementation, std::int32_t length, std::int32_t bar_count) {
    const std::int32_t rows =
        certified_fit(implementation.lanes, length, bar_count, implementation.start_parallel != nullptr);
    const auto room = static_cast<std::int32_t>(
        bar_count - static_cast<std::int64_t>(certified_doubles(length, implementation.lanes, rows)));
    const bool parallel_lanes = implementation.start_parallel != nullptr && parallel_pays(length, true);
    const std::int32_t run = chunk_run(implementation.lanes, length, room, parallel_lanes, true);
    return {run, parallel_lanes && tuning::long_enough_for_parallel(run, length)};
}

// Whether the kernel has the certified window and the history room for it.
bool certified_fits(const implementation& implementation, std::int32_t length, std::int32_t bar_count) {
    return implementation.certified_window != nullptr &&
           certified_fit(implementation.lanes, length, bar_count, implementation.start_parallel != nullptr) > 0;
}

// Whether the narrower kernel is to take a certified call from the wider:
// where only it has room for the certified window, and where both have,
// where the wider leaves its first stage bar after bar while the narrower
// has parallel lanes, or takes shorter runs than the narrower one's (each
// lane repeats length - 1 rows a chunk): on a walk, eight lanes took 1.16
// times four lanes' time on 200,000 bars at length 1,000, 1.12 at 5,000,
// and 1.21 on 100,000 bars at 5,000.
bool narrower_pays(const implementation& wider, const implementation& narrower, std::int32_t length,
                   std::int32_t bar_count) {
    if (!certified_fits(narrower, length, bar_count)) return false;
    if (!certified_fits(wider, length, bar_count)) return true;
    const certified_shape wide = shape_of(wider, length, bar_count), narrow = shape_of(narrower, length, bar_count);
    return !wide.parallel && (narrow.parallel || wide.run < narrow.run);
}

plan::pipeline_kind pipeline_of(bool certified, bool parallel) {
    if (certified) return parallel ? plan::pipeline_kind::certified_parallel : plan::pipeline_kind::certified;
    return parallel ? plan::pipeline_kind::parallel : plan::pipeline_kind::plain;
}

}  // namespace

bool certified_window_pays(std::int32_t length, std::int32_t bar_count) {
    return length >= tuning::certified_shortest_length &&
           std::int64_t{bar_count} >= std::int64_t{tuning::certified_least_bars_per_tap} * length;
}

bool parallel_pays(std::int32_t length, bool certified) {
    return certified || length <= tuning::parallel_longest_length;
}

plan plan_call(const implementation* forced, const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, const float* output) {
    const std::array<implementation, implementation_count> list = implementations();
    plan p{plan::route_kind::nothing, list.back()};
    // No output bar: nothing to read, nothing to write, no block.
    if (bar_count < 2 || length >= bar_count) return p;
    if (high == nullptr || low == nullptr || output == nullptr) return p;
    if (length <= 0) {
        p.route = plan::route_kind::zeros;
        return p;
    }

    // On a 32-bit target a block's size may not be representable; then
    // nothing is written.
    constexpr std::uint64_t most_doubles = SIZE_MAX / sizeof(double);
    if (overlaps(output, high, bar_count) || overlaps(output, low, bar_count)) {
        const std::uint64_t doubles = std::uint64_t{static_cast<std::uint32_t>(length)} + static_cast<std::uint32_t>(bar_count);
        if (doubles <= most_doubles) {
            p.route = plan::route_kind::bar_by_bar;
            p.block_doubles = static_cast<std::size_t>(doubles);
        }
        return p;
    }
    return plan_separate(forced, length, bar_count);
}

plan plan_separate(const implementation* forced, std::int32_t length, std::int32_t bar_count) {
    const std::array<implementation, implementation_count> list = implementations();
    plan p{plan::route_kind::nothing, list.back()};
    // Lanes of at least one output row each fit beside the weights within
    // 8 x (bar_count + length) bytes while lanes x length bars fit beside
    // their padding; one lane always fits.
    const auto fits = [&](const implementation& implementation) {
        return implementation.lanes == 1 ||
               std::int64_t{implementation.lanes} * length <=
                   std::int64_t{bar_count} - row_padding(implementation.lanes);
    };
    // The certified window where the window is long enough for it to pay
    // (and the kernel has it and the history leaves room for its tables and
    // scratch beside a chunk of the kernel's runs: certified_fit).
    const bool certified_pays = certified_window_pays(length, bar_count);
    const std::int64_t work = (std::int64_t{bar_count} - length) * length;
    if (forced != nullptr) {
        p.implementation = fits(*forced) ? *forced : list.back();
    } else {
        std::size_t first = 0;
        while (!fits(list[first])) ++first;
        p.implementation = choose_implementation(list.data() + first, list.size() - first, work);
        // A kernel whose wider lanes leave the certified window no room
        // would sum literally what the next, narrower one certifies (a
        // history of some 10 to 15 windows), or go with less room for it
        // (narrower_pays): the narrower one takes it.
        for (std::size_t i = first; i + 1 < list.size(); ++i) {
            if (list[i].window != p.implementation.window) continue;
            const implementation& narrower = list[i + 1];
            if (certified_pays && p.implementation.lanes > narrower.lanes &&
                narrower_pays(p.implementation, narrower, length, bar_count) &&
                (narrower.supported == nullptr || narrower.supported())) {
                p.implementation = narrower;
            }
            break;
        }
    }

    const std::int32_t lanes = p.implementation.lanes;
    // The certified window's tables and scratch beside the weights, a
    // suffix table of suffix_rows rows (certified_fit).
    const bool with_parallel = p.implementation.start_parallel != nullptr;
    const std::int32_t suffix_rows = certified_pays && p.implementation.certified_window != nullptr
                                         ? certified_fit(lanes, length, bar_count, with_parallel)
                                         : 0;
    const bool certified = suffix_rows > 0;
    const std::int32_t room =
        static_cast<std::int32_t>(bar_count - (certified ? static_cast<std::int64_t>(certified_doubles(length, lanes, suffix_rows)) : 0));
    const bool parallel_lanes = p.implementation.start_parallel != nullptr && parallel_pays(length, certified);
    const std::int32_t run = chunk_run(lanes, length, room, parallel_lanes, certified);
    // A second buffer, where it fits beside the weights, for histories of
    // several chunks.
    const bool several_chunks = std::int64_t{lanes} * run < std::int64_t{bar_count} - length;
    const bool room_for_two = 2 * chunk_doubles(lanes, run, length) + static_cast<std::uint64_t>(row_padding(lanes)) <=
                              static_cast<std::uint64_t>(room);
    const bool parallel = parallel_lanes && tuning::long_enough_for_parallel(run, length);
    plan laned = laned_plan(p.implementation, length, run, several_chunks && room_for_two, pipeline_of(certified, parallel),
                            suffix_rows);
    if (laned.certified() && !parallel_pays(length, false)) {
        // The literal window's chunks as a plan without the certified
        // window has them, in this plan's room.  (Shorter windows keep
        // full chunks for both: their literal window takes the parallel
        // lanes too, which need long runs.)
        const std::int32_t literal_run = chunk_run(lanes, length, room, false, false);
        if (literal_run < run) laned.literal_run = literal_run;
        laned.literal_spare = laned.literal_run > 0 && laned.buffers == 1 && several_chunks &&
                              p.implementation.window_smoothing != nullptr &&
                              2 * chunk_doubles(lanes, literal_run, length) <= chunk_doubles(lanes, run, length);
    }
    if (laned.pipeline == plan::pipeline_kind::parallel && lanes > 4) {
        const std::int32_t plain_run =
            std::min(std::max(tuning::wide_plain_rows, preferred_run(length) / 4 / tuning::chunk_row_multiple *
                                                           tuning::chunk_row_multiple),
                     run);
        if (plain_run < run) laned.plain_run = plain_run;
    }
    return laned.block_doubles == 0 ? p : laned;
}

plan laned_plan(const implementation& implementation, std::int32_t length, std::int32_t run, bool two_buffers,
                plan::pipeline_kind pipeline, std::int32_t suffix_rows) {
    // Only the pieces the implementation has.
    using kind = plan::pipeline_kind;
    const bool parallel = (pipeline == kind::parallel || pipeline == kind::certified_parallel) &&
                          implementation.start_parallel != nullptr;
    const bool certified = (pipeline == kind::certified || pipeline == kind::certified_parallel) &&
                           implementation.certified_window != nullptr;
    plan p{plan::route_kind::laned, implementation};
    p.pipeline = pipeline_of(certified, parallel);
    p.run = run;
    p.buffers = two_buffers && implementation.window_smoothing != nullptr ? 2 : 1;
    p.lookback = clamped_product(tuning::parallel_lookback_per_tap, length);
    p.warmup = clamped_product(tuning::parallel_warmup_per_tap, length);
    p.suffix_rows = certified ? (suffix_rows > 0 && suffix_rows < length ? suffix_rows : length) : 0;
    const std::int32_t lanes = implementation.lanes;
    const std::uint64_t doubles = std::uint64_t{static_cast<std::uint32_t>(length)} +
                                  static_cast<std::uint32_t>(row_padding(lanes)) +
                                  static_cast<std::uint64_t>(p.buffers) * chunk_doubles(lanes, run, length) +
                                  (certified ? certified_doubles(length, lanes, p.suffix_rows) : 0);
    // On a 32-bit target the block's size may not be representable; then
    // nothing is written.
    if (doubles > SIZE_MAX / sizeof(double)) return {plan::route_kind::nothing, implementation};
    p.block_doubles = static_cast<std::size_t>(doubles);
    return p;
}

}  // namespace qtv
