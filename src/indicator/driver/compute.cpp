// The whole call: the floating-point environment, the one scratch block, and
// the route plan_call chose, carried out.
#include "driver/compute.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "driver/chunk_layout.h"
#include "dispatch/plan.h"
#include "driver/fp_environment.h"
#include "stages/certified.h"
#include "stages/stages.h"
#include "tuning.h"

namespace qtv {
namespace {

// output shares storage with the prices: bar i + 1 may read what bar i
// wrote, so the bars go strictly one after the other over the whole smoothed
// series.
void bar_by_bar(const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
                float* output, double factor, const double* weights, double sum, double* smoothed,
                const smoothed_ring& ring) {
    std::int32_t from = 1;
    smoothed[0] = 0.0;
    if (ring.start != nullptr) {
        std::copy(ring.start, ring.start + length, smoothed);
        from = length;
    }
    for (std::int32_t i = from; i < bar_count; ++i) {
        smooth_movement(high, low, factor, smoothed[i - 1], i, i + 1, smoothed + i, 1);
        if (i >= length) window_scalar(smoothed, weights, length, sum, i, i + 1, output);
    }
    if (ring.end != nullptr) std::copy(smoothed + bar_count - length, smoothed + bar_count, ring.end);
}

// A shortcut that backs off where it does not pay: after a chunk where it
// missed, the next chunks go the plain way, as many as the last wait and
// twice as many each time it misses again, up to a limit.
class back_off {
public:
    back_off(bool enabled, std::int32_t limit) : enabled_(enabled), limit_(limit) {}
    // Whether the next chunk will take the shortcut, and it has not missed
    // since it last paid (without counting).
    bool steady() const { return enabled_ && waiting_ == 0 && next_wait_ == 1; }
    // Whether this chunk takes the shortcut; counts a wait down.
    bool now() {
        if (!enabled_) return false;
        if (waiting_ == 0) return true;
        --waiting_;
        return false;
    }
    void paid() { next_wait_ = 1; }
    void missed() {
        waiting_ = next_wait_;
        next_wait_ = std::min(next_wait_ * 2, limit_);
    }
    // It will not pay in the next chunks either.
    void missed_for_good() { waiting_ = limit_; }

private:
    bool enabled_;
    std::int32_t limit_;
    std::int32_t waiting_ = 0, next_wait_ = 1;
};

// Both stages over the chunks of the laned layout, one chunk after the
// other: fill it, link its heads once it is final, run the window.  Where
// the parallel lanes keep missing (series that repeat exactly never let two
// starts meet), or the certified window leaves too much open (cancelling
// series), the chunks after go the plain way for a while.
void laned(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
           float* output, double factor, const double* weights, double sum, double* buffer, double* spare,
           const certified_tables* certified, const smoothed_ring& ring) {
    const implementation& implementation = p.implementation;
    const chunk_layout layout(implementation.lanes, length, bar_count, p.run);
    back_off parallel(p.parallel(), tuning::parallel_back_off_limit);
    back_off certify(certified != nullptr, tuning::certified_back_off_limit);
    // More than one lane's worth computed again: the parallel lanes cost
    // more than they gained.  A lane whose repair never met its first
    // values (an exactly periodic series, whose starts settle into orbits of
    // their own) will not meet in the next chunks either.
    const auto count_repairs = [&](const chunk_layout::repairs& done, std::int32_t run) {
        if (done.lane_never_met) parallel.missed_for_good();
        else if (done.values > run) parallel.missed();
        else parallel.paid();
    };
    const auto fill = [&](const chunk_layout::chunk& c, double previous, bool in_parallel) {
        if (!in_parallel) return layout.smooth(c, high, low, factor, previous);
        chunk_layout::repairs done{};
        const double last =
            layout.smooth_parallel(c, implementation, high, low, factor, previous, p.lookback, p.warmup, done);
        count_repairs(done, c.run);
        return last;
    };
    // Whether the next chunk's first stage goes in parallel lanes, by the
    // window that is to take it (plan.h); counts a back-off down.  Where
    // the certified window is only tried again after it gave up, the chunk
    // it tries is filled as the literal window's would be: on a series it
    // gives up on again, the literal window then hides that chunk's first
    // stage.
    const auto parallel_next = [&](bool under_certified) {
        return parallel_pays(length, under_certified) && parallel.now();
    };
    // Full chunks where the certified window pays, and shorter ones of
    // eight lanes where the parallel lanes backed off (plan.h).
    const auto run_next = [&] {
        if (p.literal_run > 0 && !certify.steady()) return p.literal_run;
        if (p.plain_run > 0 && !parallel.steady()) return p.plain_run;
        return p.run;
    };
    // Where the plan's long chunks take its one buffer, two of its literal
    // chunks may fit inside it (plan.h, literal_spare): the second after
    // the first's rows.
    double* const literal_spare =
        p.literal_spare ? buffer + chunk_doubles(implementation.lanes, p.literal_run, length) : nullptr;
    chunk_layout::chunk current = layout.first(buffer, p.literal_run > 0 ? p.literal_run : p.run);
    const double head = ring.start != nullptr ? layout.given_head(current, ring.start)
                                              : layout.smooth_head(current, high, low, factor);
    double previous = fill(current, head,
                           parallel_next(p.literal_run == 0 && certify.steady()));
    for (;;) {
        layout.link_heads(current);
        const window_args chunk = layout.window(current, weights, sum, output);
        // The certified window where it is to be tried.  It completes no
        // recurrence on the way, so the next chunk is filled after it; where
        // it gives the chunk up (too much the bound could not decide), the
        // literal window takes it, and the next few, with the next chunk's
        // first stage inside as usual.
        bool done = false;
        if (certify.now()) {
            done = implementation.certified_window(chunk, *certified) >= 0;
            if (done) certify.paid();
            else certify.missed();
        }
        // The next chunk's rows.  With literal_spare, a literal chunk after
        // a literal chunk takes the other one's place, so that its first
        // stage runs inside this one's window; any other chunk starts at
        // the buffer's start and is filled after this one's window (a long
        // chunk's rows take in the other place too; the head rows it
        // copies from a chunk there lie past its own).
        const std::int32_t next_run = run_next();
        const bool literal_pair =
            literal_spare != nullptr && !done && next_run == p.literal_run && current.run <= p.literal_run;
        double* const next_rows = p.buffers == 2 ? spare
                                  : literal_pair  ? (current.rows == buffer ? literal_spare : buffer)
                                  : literal_spare != nullptr ? buffer
                                                             : current.rows;
        const chunk_layout::chunk next = layout.after(current, next_rows, next_run);
        if (next.run == 0) {
            if (!done) implementation.window(chunk);
            // The last chunk's rows hold its head and every bar after: the
            // last length bars among them.
            if (ring.end != nullptr) layout.copy_bars(current, bar_count - length, bar_count, ring.end);
            return;
        }
        const bool in_parallel = parallel_next(certify.steady());
        if (done || (p.buffers == 1 && !literal_pair)) {
            if (!done) implementation.window(chunk);
            // The next chunk's lane 0 head before its rows are filled: with
            // one buffer they are the same rows.
            layout.carry_head(current, next);
            previous = fill(next, previous, in_parallel);
        } else if (in_parallel) {
            double starts[parallel_smoothing::most_lanes];
            parallel_smoothing pending =
                layout.start_parallel(next, implementation, high, low, factor, previous, p.lookback, p.warmup, starts);
            implementation.window_parallel(chunk, pending);
            chunk_layout::repairs repaired{};
            previous = layout.finish_parallel(next, high, low, factor, previous, starts, pending, repaired);
            count_repairs(repaired, next.run);
            layout.carry_head(current, next);
        } else {
            smoothing pending = layout.scale(next, implementation.movement, high, low, factor, previous);
            implementation.window_smoothing(chunk, pending);
            previous = pending.previous;
            layout.carry_head(current, next);
        }
        if (p.buffers == 2) spare = current.rows;
        current = next;
    }
}

// Allocates p's block and lays it out, the weights formed: false where it
// cannot be allocated.  The weights are formed once a block (a call's, or
// the parts' of history_parts): they depend on length and the tap only.
// For length >= 1 the middle taps weigh about 2, so the sum is positive and
// every output bar takes weighted sum / weight sum.  Runs in the caller's
// environment.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
bool prepare(const plan& p, std::int32_t length, call_scratch& s) {
    s.block = static_cast<double*>(std::malloc(p.block_doubles * sizeof(double)));
    if (s.block == nullptr) return false;
    double* weights = s.block;
    hann_weights(length, weights);
    s.weight_sum = weight_sum(weights, length);
    s.factor = 1.0 / static_cast<double>(length);
    if (p.route == plan::route_kind::laned) {
        // The block as the plan counted it: the weights, the padding, the
        // buffers, and the certified window's tables and scratch at its end.
        s.buffer = aligned_rows(s.block + length, p.implementation.lanes);
        s.spare = p.buffers == 2 ? s.buffer + chunk_doubles(p.implementation.lanes, p.run, length) : nullptr;
        if (p.certified()) {
            double* tables =
                s.block + p.block_doubles - certified_doubles(length, p.implementation.lanes, p.suffix_rows);
            prepare_certified(weights, length, s.weight_sum, tables, s.window);
            s.window.suffixes = tables + phase_doubles(length);
            s.window.suffix_rows = p.suffix_rows;
        }
    }
    return true;
}

// Both stages for 1 <= length < bar_count over a prepared block.  Kept out
// of line so that no floating-point operation is scheduled outside the
// environment set by the caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void carry(const plan& p, const call_scratch& s, const float* high, const float* low, std::int32_t length,
           std::int32_t bar_count, float* output, const smoothed_ring& ring) {
    if (p.route == plan::route_kind::bar_by_bar) {
        bar_by_bar(high, low, length, bar_count, output, s.factor, s.block, s.weight_sum, s.block + length, ring);
    } else {
        laned(p, high, low, length, bar_count, output, s.factor, s.block, s.weight_sum, s.buffer, s.spare,
              p.certified() ? &s.window : nullptr, ring);
    }
}

bool run(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
         float* output, const smoothed_ring& ring) {
    call_scratch s;
    if (!prepare(p, length, s)) return false;
    carry(p, s, high, low, length, bar_count, output, ring);
    std::free(s.block);
    return true;
}

// The last length bars' smoothed values of a part of length bars; out of
// line, as prepare and carry are.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void end_without_output(const float* high, const float* low, std::int32_t length, const smoothed_ring& ring) {
    if (ring.start != nullptr) {
        std::copy(ring.start, ring.start + length, ring.end);
        return;
    }
    const double factor = 1.0 / static_cast<double>(length);
    ring.end[0] = 0.0;
    smooth_movement(high, low, factor, 0.0, 1, length, ring.end + 1, 1);
}

// Output bars of one full chunk of a plan (0 where it has none).
std::int64_t full_chunk_bars(const plan& p) {
    return p.route == plan::route_kind::laned ? std::int64_t{p.implementation.lanes} * p.run : 0;
}

}  // namespace

bool carry_out(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
               float* output, const smoothed_ring& ring) {
    switch (p.route) {
        case plan::route_kind::nothing:
            // A part of exactly length bars: no output, and its last length
            // bars are its first.
            if (ring.end != nullptr && length >= 1 && length == bar_count && high != nullptr && low != nullptr) {
                const default_fp_environment environment;
                end_without_output(high, low, length, ring);
            }
            // Else nothing to do, unless the call had output bars whose
            // block the plan could not size (a 32-bit target): nothing
            // computed then.
            return !(length >= 1 && length < bar_count && high != nullptr && low != nullptr && output != nullptr);
        case plan::route_kind::zeros:
            // No taps: the weight sum stays 0.0, so every bar from 1 on keeps
            // the initial indicator value.  The smoothed series cannot reach
            // output.
            for (std::int32_t i = 1; i < bar_count; ++i) output[i] = 0.0f;
            return true;
        case plan::route_kind::bar_by_bar:
        case plan::route_kind::laned: {
            const default_fp_environment environment;
            return run(p, high, low, length, bar_count, output, ring);
        }
    }
    return true;
}

void compute(const float* high, const float* low, std::int32_t length, std::int32_t bar_count, float* output) {
    carry_out(plan_call(nullptr, high, low, length, bar_count, output), high, low, length, bar_count, output);
}

namespace {

// A table's chunks: as many rows as keep the groups' buffers within
// table_rows_bytes, so that the rows the first stage writes are still in
// the second-level cache when the window reads them, at least
// table_least_run rows and four lengths (each chunk's head, the length - 1
// rows it shares with the chunk before, stays a small part of its rows),
// at most table_most_run.  Measured on a Zen 3 machine (AMD EPYC, cpu
// family 25, 512 KB of L2 a core), 200 columns of 100,000 bars at length
// 14, 15 threads each taking whole rows of a fifteenth of the bars: 2,048
// rows a chunk (3.3 MB of buffers a thread) took 1.52x the time of 256
// (430 KB); on one thread, and at 128 rows a chunk (192 KB), within noise
// of 256.
constexpr std::uint64_t table_rows_bytes = std::uint64_t{384} << 10;
constexpr std::int32_t table_least_run = 256;
constexpr std::int32_t table_most_run = 2048;

// The table route's first stage of float or double prices.
void table_first_stage(const implementation& implementation, const float* high, const float* low,
                       std::ptrdiff_t bar_stride, double factor, double decay, std::int32_t first, std::int32_t rows,
                       std::int32_t groups, double* out, std::ptrdiff_t group_stride, double* states) {
    implementation.first_stage_table(high, low, bar_stride, factor, decay, first, rows, groups, out, group_stride,
                                     states);
}
void table_first_stage(const implementation& implementation, const double* high, const double* low,
                       std::ptrdiff_t bar_stride, double factor, double decay, std::int32_t first, std::int32_t rows,
                       std::int32_t groups, double* out, std::ptrdiff_t group_stride, double* states) {
    implementation.first_stage_table_doubles(high, low, bar_stride, factor, decay, first, rows, groups, out,
                                             group_stride, states);
}
bool has_table_first_stage(const implementation& implementation, const float*) {
    return implementation.first_stage_table != nullptr;
}
bool has_table_first_stage(const implementation& implementation, const double*) {
    return implementation.first_stage_table_doubles != nullptr;
}

// `count` rows of a group's buffer (row r of lane l at rows[r x lanes +
// l]) into its columns' rings, lane l's from rings + l x length on.
void rows_to_rings(const double* rows, std::int32_t lanes, std::int32_t count, double* rings, std::int32_t length) {
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
        for (std::int32_t r = 0; r < count; ++r) rings[std::ptrdiff_t{lane} * length + r] = rows[r * lanes + lane];
    }
}

// The table route over a prepared block (the weights and the certified
// window's tables) and `groups` buffers of rows from rows_block on, each
// group's chunk rows group_stride doubles apart, and lanes doubles a group
// of states.  The window writes each lane's outputs into its column where
// it lies (output_stride its lane stride).  Kept out of line, as carry is.
template <class Price>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void carry_table(const implementation& implementation, const plan& p, const call_scratch& s, const Price* high,
                 const Price* low, std::ptrdiff_t bar_stride, std::int32_t groups, std::int32_t length,
                 std::int32_t bar_count, float* output, std::ptrdiff_t output_stride, const table_rings& rings,
                 double* rows_block, std::ptrdiff_t group_stride, double* states) {
    const std::int32_t lanes = implementation.lanes;
    const std::int32_t head = length - 1;
    const double decay = 1.0 - s.factor;
    if (rings.start != nullptr) {
        // The head of the first chunk, bars 1 .. length - 1, and the state
        // (bar length - 1) from each column's ring.
        for (std::int32_t g = 0; g < groups; ++g) {
            for (std::int32_t lane = 0; lane < lanes; ++lane) {
                const double* const ring = rings.start + std::ptrdiff_t{g * lanes + lane} * length;
                for (std::int32_t r = 0; r < head; ++r) rows_block[g * group_stride + r * lanes + lane] = ring[1 + r];
                states[g * lanes + lane] = ring[head];
            }
        }
    } else {
        // Bars 1 .. length - 1 smoothed from bar 0's 0.0.
        std::fill(states, states + std::ptrdiff_t{groups} * lanes, 0.0);
        if (head > 0) {
            table_first_stage(implementation, high, low, bar_stride, s.factor, decay, 1, head, groups, rows_block,
                              group_stride, states);
        }
    }
    back_off certify(p.certified(), tuning::certified_back_off_limit);
    for (std::int32_t first = length; first < bar_count;) {
        const std::int32_t run = std::min(p.run, bar_count - first);
        double* const run_rows = rows_block + std::ptrdiff_t{head} * lanes;
        table_first_stage(implementation, high, low, bar_stride, s.factor, decay, first, run, groups, run_rows,
                          group_stride, states);
        for (std::int32_t turn = 0; turn < groups; ++turn) {
            const std::int32_t g = (turn + rings.first_group) % groups;
            double* const rows = rows_block + g * group_stride;
            float* const columns = output + std::ptrdiff_t{g} * lanes * output_stride + first;
            const window_args chunk{rows,   s.block, s.weight_sum, length,
                                    run,    lanes * run, columns,
                                    static_cast<std::int32_t>(output_stride)};
            bool done = false;
            if (certify.now()) {
                done = implementation.certified_window(chunk, s.window) >= 0;
                if (done) certify.paid();
                else certify.missed();
            }
            if (!done) implementation.window(chunk);
            if (rings.end != nullptr && first + run == bar_count) {
                // The last length bars' smoothed values: the chunk's last
                // length rows (its head and run hold at least length).
                rows_to_rings(rows + std::ptrdiff_t{head + run - length} * lanes, lanes, length,
                              rings.end + std::ptrdiff_t{g} * lanes * length, length);
            }
            // The next chunk's head: this one's last length - 1 rows.
            if (head > 0) {
                std::copy(rows + std::ptrdiff_t{run} * lanes, rows + (std::ptrdiff_t{run} + head) * lanes, rows);
            }
        }
        first += run;
    }
}

// The table route's chunks and what each group of columns takes of its
// scratch.
struct table_shape {
    std::int32_t run;
    std::uint64_t group_doubles;  // a group's rows, on the alignment boundary
};

// Doubles of a group's buffer rounded up to an odd number of 64-byte cache
// lines.  The first stage writes row r of every group in turn, one group's
// buffer a stride apart: at a stride of an even number of lines those rows
// fall in a fraction of the first-level cache's 64 sets (at a multiple of 4
// KB, all in one set of 8 ways), and each group's write evicts the line
// another group writes next.  An odd number of lines visits every set
// before it returns to one.  Measured on a Zen 3 machine (AMD EPYC, cpu
// family 25), 200 columns of 100,000 float bars on one thread, ring
// estimates (256 rows a group, 8 KB apart): 0.51x the time at length 14,
// 0.71x at 500.
std::uint64_t odd_lines(std::uint64_t doubles) {
    // (Shifts: a 32-bit module links no runtime routine for a 64-bit
    // division.)
    const std::uint64_t lines = (doubles + 7) >> 3;
    return (lines | 1) << 3;
}

table_shape shape_of_table(std::int32_t lanes, std::int32_t groups, std::int32_t length, std::int32_t bar_count) {
    // (32-bit divisions only: a 32-bit module links no runtime routine for
    // a 64-bit one.)
    const std::uint64_t row_bytes = std::uint64_t{static_cast<std::uint32_t>(groups)} *
                                    static_cast<std::uint32_t>(lanes) * sizeof(double);
    const std::int32_t fit =
        row_bytes == 0 || row_bytes > table_rows_bytes
            ? 0
            : static_cast<std::int32_t>(std::min<std::uint32_t>(
                  table_most_run, static_cast<std::uint32_t>(table_rows_bytes) / static_cast<std::uint32_t>(row_bytes)));
    const auto run = static_cast<std::int32_t>(std::min<std::int64_t>(
        {std::int64_t{bar_count} - length, std::max<std::int64_t>({table_least_run, fit, 4 * std::int64_t{length}}),
         INT32_MAX / lanes}));
    // The boundary is a power of two doubles.
    const std::uint64_t boundary = lanes > 1 ? static_cast<std::uint64_t>(row_boundary(lanes) / 8) : 1;
    static_assert(64 % tuning::wide_row_alignment == 0 && 64 % tuning::row_alignment == 0,
                  "a whole number of cache lines keeps a group's rows on the boundary");
    const std::uint64_t rows = (chunk_doubles(lanes, run, length) + boundary - 1) & ~(boundary - 1);
    return {run, odd_lines(rows)};
}

}  // namespace

std::uint64_t table_group_bytes(const implementation& implementation, std::int32_t length, std::int32_t bar_count) {
    const std::int32_t lanes = implementation.lanes;
    if (lanes < 1 || length < 1 || length >= bar_count) return 0;
    // A single group's, whose chunks are the longest.
    const table_shape shape = shape_of_table(lanes, 1, length, bar_count);
    return (shape.group_doubles + static_cast<std::uint32_t>(lanes)) * sizeof(double);
}

namespace {

template <class Price>
bool compute_table_of(const implementation& implementation, const Price* high, const Price* low,
                      std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t bar_count,
                      float* output, std::ptrdiff_t output_stride, const table_rings& rings) {
    const std::int32_t lanes = implementation.lanes;
    if (!has_table_first_stage(implementation, high) || lanes < 1 ||
        columns < lanes || columns % lanes != 0 || length < 1 || length >= bar_count || high == nullptr ||
        low == nullptr || output == nullptr || !table_output_stride(output_stride)) {
        return false;
    }
    const std::int32_t groups = columns / lanes;
    const bool certified =
        implementation.certified_window != nullptr && certified_window_pays(length, bar_count);
    const table_shape shape = shape_of_table(lanes, groups, length, bar_count);
    const plan p = laned_plan(implementation, length, shape.run, false,
                              certified ? plan::pipeline_kind::certified : plan::pipeline_kind::plain,
                              certified ? length : 0);
    // The groups' rows on the alignment boundary, then their states.
    // Groups are below 2^31, so with a group's rows below 2^32 doubles (32
    // GB; no larger one could be had) the product stays within 64 bits.
    if (shape.group_doubles >= std::uint64_t{1} << 32) return false;
    const auto group_count = static_cast<std::uint64_t>(groups);
    const std::uint64_t rows_doubles = shape.group_doubles * group_count + static_cast<std::uint64_t>(row_padding(lanes));
    const std::uint64_t state_doubles = group_count * static_cast<std::uint32_t>(lanes);
    if (p.block_doubles == 0 || rows_doubles + state_doubles > SIZE_MAX / sizeof(double)) return false;
    double* const extra =
        static_cast<double*>(std::malloc(static_cast<std::size_t>((rows_doubles + state_doubles) * sizeof(double))));
    if (extra == nullptr) return false;
    double* const rows_block = aligned_rows(extra, lanes);
    double* const states = extra + rows_doubles;
    const default_fp_environment environment;
    call_scratch s;
    if (!prepare(p, length, s)) {
        std::free(extra);
        return false;
    }
    carry_table(implementation, p, s, high, low, bar_stride, groups, length, bar_count, output, output_stride, rings,
                rows_block, static_cast<std::ptrdiff_t>(shape.group_doubles), states);
    std::free(s.block);
    std::free(extra);
    return true;
}

// Rows an estimate of table rings takes at a time.
constexpr std::int32_t estimate_rows = 256;

template <class Price>
bool estimate_table_rings_of(const implementation& implementation, const Price* high, const Price* low,
                             std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t first,
                             std::int32_t last, double* rings) {
    const std::int32_t lanes = implementation.lanes;
    if (!has_table_first_stage(implementation, high) || lanes < 1 || columns < lanes || columns % lanes != 0 ||
        length < 1 || first < 1 || first > last - length + 1 || high == nullptr || low == nullptr ||
        rings == nullptr) {
        return false;
    }
    const std::int32_t groups = columns / lanes;
    // A block of rows for every group, then the groups' states.
    const std::uint64_t group_doubles = odd_lines(std::uint64_t{estimate_rows} * static_cast<std::uint32_t>(lanes));
    const auto group_count = static_cast<std::uint64_t>(groups);
    if ((group_doubles + static_cast<std::uint32_t>(lanes)) * group_count > SIZE_MAX / sizeof(double)) return false;
    double* const block = static_cast<double*>(
        std::malloc(static_cast<std::size_t>((group_doubles + static_cast<std::uint32_t>(lanes)) * group_count *
                                             sizeof(double))));
    if (block == nullptr) return false;
    double* const states = block + group_doubles * group_count;
    const auto stride = static_cast<std::ptrdiff_t>(group_doubles);
    const default_fp_environment environment;
    const double factor = 1.0 / static_cast<double>(length);
    const double decay = 1.0 - factor;
    std::fill(states, states + std::ptrdiff_t{groups} * lanes, 0.0);
    const std::int32_t ring_first = last - length;
    if (first - 1 >= ring_first) {
        // Bar first - 1's 0.0 lies in the rings (first - 1 = last - length).
        for (std::int32_t k = 0; k < columns; ++k) rings[std::ptrdiff_t{k} * length] = 0.0;
    }
    for (std::int32_t at = first; at < last;) {
        const std::int32_t rows = std::min(estimate_rows, last - at);
        table_first_stage(implementation, high, low, bar_stride, factor, decay, at, rows, groups, block, stride,
                          states);
        // The rows of this block that lie in the rings.
        const std::int32_t ring_row = std::max(at, ring_first) - at;
        if (ring_row < rows) {
            for (std::int32_t g = 0; g < groups; ++g) {
                rows_to_rings(block + g * stride + std::ptrdiff_t{ring_row} * lanes, lanes, rows - ring_row,
                              rings + std::ptrdiff_t{g} * lanes * length + (at + ring_row - ring_first), length);
            }
        }
        at += rows;
    }
    std::free(block);
    return true;
}

}  // namespace

bool compute_table(const implementation& implementation, const float* high, const float* low,
                   std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t bar_count,
                   float* output, std::ptrdiff_t output_stride, const table_rings& rings) {
    return compute_table_of(implementation, high, low, bar_stride, columns, length, bar_count, output, output_stride,
                            rings);
}

bool compute_table(const implementation& implementation, const double* high, const double* low,
                   std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t bar_count,
                   float* output, std::ptrdiff_t output_stride, const table_rings& rings) {
    return compute_table_of(implementation, high, low, bar_stride, columns, length, bar_count, output, output_stride,
                            rings);
}

bool estimate_table_rings(const implementation& implementation, const float* high, const float* low,
                          std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t first,
                          std::int32_t last, double* rings) {
    return estimate_table_rings_of(implementation, high, low, bar_stride, columns, length, first, last, rings);
}

bool estimate_table_rings(const implementation& implementation, const double* high, const double* low,
                          std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t first,
                          std::int32_t last, double* rings) {
    return estimate_table_rings_of(implementation, high, low, bar_stride, columns, length, first, last, rings);
}

bool compute_with(const implementation& implementation, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output) {
    return compute_part(&implementation, high, low, length, bar_count, output, {});
}

bool compute_part(const implementation* implementation, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output, const smoothed_ring& ring) {
    return carry_out(plan_call(implementation, high, low, length, bar_count, output), high, low, length, bar_count,
                     output, ring);
}

history_parts::history_parts(const implementation* implementation, std::int32_t length, std::int32_t bar_count)
    : implementation_(implementation), length_(length), bar_count_(bar_count), plan_{plan::route_kind::nothing, {}},
      continued_{plan::route_kind::nothing, {}} {
    if (length < 1 || length >= bar_count) return;
    plan_ = plan_separate(implementation, length, bar_count);
    if (plan_.route != plan::route_kind::laned) return;
    // A part after the first continues chunks that the certified window
    // is taken to pay for, as a call's chunks after its first are: its
    // first chunk takes the full run, where a history's first is summed
    // literally (plan.h, literal_run).  On a walk at length 100, parts of
    // one chunk took 1.40 times the whole call's time with a literal first
    // chunk each, 1.17 without.  The same block serves: literal chunks
    // are shorter.
    continued_ = plan_;
    continued_.literal_run = 0;
    continued_.literal_spare = false;
    const default_fp_environment environment;
    if (!prepare(plan_, length, scratch_)) plan_.route = plan::route_kind::nothing;
}

history_parts::~history_parts() { std::free(scratch_.block); }

std::int64_t history_parts::chunk_bars() const { return full_chunk_bars(plan_); }

std::int64_t part_chunk_bars(const implementation* implementation, std::int32_t length, std::int32_t bar_count) {
    if (length < 1 || length >= bar_count) return 0;
    return full_chunk_bars(plan_separate(implementation, length, bar_count));
}

bool history_parts::compute(const float* high, const float* low, std::int32_t part_bars, float* output,
                            const smoothed_ring& ring) {
    // Parts without an output bar, and any call the plan does not cover,
    // as compute_part has them.
    if (plan_.route != plan::route_kind::laned || part_bars <= length_ || part_bars > bar_count_ || high == nullptr ||
        low == nullptr || output == nullptr) {
        return compute_part(implementation_, high, low, length_, part_bars, output, ring);
    }
    const default_fp_environment environment;
    carry(ring.start != nullptr ? continued_ : plan_, scratch_, high, low, length_, part_bars, output, ring);
    return true;
}

}  // namespace qtv
