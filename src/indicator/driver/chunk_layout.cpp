// The laned layout's chunks: where each lane's run and head lie, and the
// first stage filling them, bar after bar or in parallel lanes.
#include "driver/chunk_layout.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "stages/stages.h"
#include "tuning.h"

namespace qtv {

chunk_layout::chunk_layout(std::int32_t lanes, std::int32_t length, std::int32_t bar_count, std::int32_t run)
    : lanes_(lanes), length_(length), bar_count_(bar_count), run_(run) {}

chunk_layout::chunk chunk_layout::first(double* rows, std::int32_t run) const {
    return after({rows, length_, 0}, rows, run);
}

chunk_layout::chunk chunk_layout::after(const chunk& previous, double* rows, std::int32_t run) const {
    const std::int64_t first = previous.first + std::int64_t{lanes_} * previous.run;
    if (first >= bar_count_) return {rows, first, 0};
    const auto outputs = static_cast<std::int32_t>(bar_count_ - first);
    return {rows, first, std::min({run_, run, outputs / lanes_ + (outputs % lanes_ != 0)})};
}

window_args chunk_layout::window(const chunk& c, const double* weights, double weight_sum, float* output) const {
    return {c.rows, weights, weight_sum, length_, c.run, static_cast<std::int32_t>(bar_count_ - c.first),
            output + c.first, c.run};
}

double* chunk_layout::row(const chunk& c, std::int32_t lane, std::int32_t r) const {
    return c.rows + static_cast<std::ptrdiff_t>(r) * lanes_ + lane;
}

// stage(begin, end, column) fills the bars begin .. end - 1 of one lane's
// run, column pointing at the run's first row; the rows past the last bar
// become 0.0.  Returns the chunk's number of bars.
template <class Stage>
std::int32_t chunk_layout::fill(const chunk& c, Stage stage) const {
    const std::int32_t head = length_ - 1;
    std::int32_t bars = 0;
    for (std::int32_t lane = 0; lane < lanes_; ++lane) {
        const std::int64_t lane_first = c.first + std::int64_t{lane} * c.run;
        const auto begin = static_cast<std::int32_t>(std::min<std::int64_t>(lane_first, bar_count_));
        const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(lane_first + c.run, bar_count_));
        if (begin < end) stage(begin, end, row(c, lane, head));
        for (std::int32_t r = head + (end - begin); r < head + c.run; ++r) *row(c, lane, r) = 0.0;
        bars += end - begin;
    }
    return bars;
}

double chunk_layout::smooth_head(const chunk& c, const float* high, const float* low, double factor) const {
    return smooth_movement(high, low, factor, 0.0, 1, length_, row(c, 0, 0), lanes_);
}

double chunk_layout::given_head(const chunk& c, const double* smoothed) const {
    for (std::int32_t r = 0; r < length_ - 1; ++r) *row(c, 0, r) = smoothed[r + 1];
    return smoothed[length_ - 1];
}

void chunk_layout::copy_bars(const chunk& c, std::int64_t from, std::int64_t to, double* to_values) const {
    const std::int32_t head = length_ - 1;
    for (std::int64_t bar = from; bar < to; ++bar) {
        // Within -(length - 1) .. bar_count: 32 bits, and no 64-bit
        // division (a 32-bit module links no runtime routine for one).
        const auto offset = static_cast<std::int32_t>(bar - c.first);
        const double* value = offset < 0 ? row(c, 0, head + offset) : row(c, offset / c.run, head + offset % c.run);
        to_values[bar - from] = *value;
    }
}

double chunk_layout::smooth(const chunk& c, const float* high, const float* low, double factor,
                            double previous) const {
    fill(c, [&](std::int32_t begin, std::int32_t end, double* column) {
        previous = smooth_movement(high, low, factor, previous, begin, end, column, lanes_);
    });
    return previous;
}

smoothing chunk_layout::scale(const chunk& c, movement_stage movement, const float* high, const float* low,
                              double factor, double previous) const {
    const std::int32_t bars = fill(c, [&](std::int32_t begin, std::int32_t end, double* column) {
        movement(high, low, factor, begin, end, column, lanes_);
    });
    return {row(c, 0, length_ - 1), lanes_, c.run, c.run, bars, 1.0 - factor, previous};
}

parallel_smoothing chunk_layout::start_parallel(const chunk& c, const implementation& implementation, const float* high,
                                            const float* low, double factor, double previous, std::int32_t lookback,
                                            std::int32_t warmup, double* starts) const {
    const std::int32_t head = length_ - 1;
    if (c.first + std::int64_t{lanes_} * c.run <= bar_count_) {
        implementation.movement_rows(high, low, factor, static_cast<std::int32_t>(c.first), c.run, row(c, 0, head));
    } else {
        // The last chunk, which may end inside a lane.
        scale(c, implementation.movement, high, low, factor, previous);
    }
    parallel_smoothing pending{};
    implementation.start_parallel(c.rows, head, c.run, 1.0 - factor, previous, lookback, warmup, pending, starts);
    return pending;
}

double chunk_layout::finish_parallel(const chunk& c, const float* high, const float* low, double factor,
                                     double previous, const double* starts, const parallel_smoothing& pending,
                                     repairs& done) const {
    // Segments in order: each lane's run, or its two halves where the rows
    // went as two chains.  Lane 0 started from the exact value; each
    // segment after it is exact once its start has the bits of the exact
    // value before it, else from where its repair meets it.  Lanes fill in
    // order, so the lane before a lane with bars is a whole run.
    const std::int32_t head = length_ - 1;
    const std::int32_t patience = length_ > INT32_MAX / tuning::parallel_repair_patience_per_tap
                                      ? INT32_MAX
                                      : tuning::parallel_repair_patience_per_tap * length_;
    done = repairs{};
    double last = previous;
    const auto segment = [&](std::int32_t lane, std::int32_t lane_begin, std::int32_t begin, std::int32_t end,
                             double start, bool exact) {
        if (!exact && std::memcmp(&start, &last, sizeof last) != 0) {
            const std::int32_t tried = end - begin > patience ? begin + patience : end;
            std::int32_t written =
                repair_smoothed(high, low, factor, last, begin, tried, row(c, lane, head + (begin - lane_begin)), lanes_);
            if (written == tried - begin) {
                // Not met: the rest of the segment the plain way, from the
                // exact value the repair reached.
                done.lane_never_met = true;
                if (tried < end) {
                    smooth_movement(high, low, factor, *row(c, lane, head + (tried - lane_begin) - 1), tried, end,
                                    row(c, lane, head + (tried - lane_begin)), lanes_);
                    written = end - begin;
                }
            }
            done.values += written;
        }
        last = *row(c, lane, head + (end - lane_begin) - 1);
    };
    for (std::int32_t lane = 0; lane < lanes_; ++lane) {
        const std::int64_t lane_first = c.first + std::int64_t{lane} * c.run;
        if (lane_first >= bar_count_) break;
        const auto begin = static_cast<std::int32_t>(lane_first);
        const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(lane_first + c.run, bar_count_));
        const std::int32_t cut = pending.split > 0 && pending.split < end - begin ? begin + pending.split : end;
        segment(lane, begin, begin, cut, starts[lane], lane == 0);
        if (cut < end) segment(lane, begin, cut, end, pending.split_starts[lane], false);
    }
    return last;
}

double chunk_layout::smooth_parallel(const chunk& c, const implementation& implementation, const float* high,
                                     const float* low, double factor, double previous, std::int32_t lookback,
                                     std::int32_t warmup, repairs& done) const {
    // A chunk of eight lanes shorter than the full ones (the history's
    // last) whose runs cannot hold a whole estimate and warm-up would be
    // repaired nearly throughout (measured: a tenth of all bars at length
    // 500): the plain recurrence.  Four lanes keep their measured path
    // down to the runs too short for any estimate to meet (tuning.h; at
    // length 5,000 over 1,000,000 bars the last chunk's lanes were
    // repaired from end to end).
    const bool too_short = implementation.lanes > 4 ? std::int64_t{c.run} < std::int64_t{lookback} + warmup
                                                    : !tuning::long_enough_for_parallel(c.run, length_);
    if (c.run < run_ && too_short) {
        done = repairs{};
        return smooth(c, high, low, factor, previous);
    }
    double starts[parallel_smoothing::most_lanes];
    parallel_smoothing pending =
        start_parallel(c, implementation, high, low, factor, previous, lookback, warmup, starts);
    implementation.smooth_parallel(pending);
    return finish_parallel(c, high, low, factor, previous, starts, pending, done);
}

void chunk_layout::copy_head(const chunk& from, std::int32_t from_lane, const chunk& to, std::int32_t to_lane) const {
    // In increasing rows: with one lane in one buffer the rows move down.
    for (std::int32_t r = 0; r < length_ - 1; ++r) *row(to, to_lane, r) = *row(from, from_lane, from.run + r);
}

namespace {

// Lanes 0 .. lanes - 2 of `rows` rows from `from` to lanes 1 .. lanes - 1
// of the rows at `to` (to = the first row's lane 1), the two ranges apart.
// Inlined with a constant `lanes`, each row is a few whole moves.
inline void shift_lanes(const double* __restrict from, double* __restrict to, std::int32_t rows,
                        std::ptrdiff_t lanes) {
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        for (std::ptrdiff_t k = 0; k + 1 < lanes; ++k) to[r * lanes + k] = from[r * lanes + k];
    }
}

}  // namespace

void chunk_layout::link_heads(const chunk& c) const {
    const std::int32_t head = length_ - 1;
    if (c.run < head) {
        // Lane l's head reaches into lane l - 1's head: lane after lane.
        for (std::int32_t lane = 1; lane < lanes_; ++lane) copy_head(c, lane - 1, c, lane);
        return;
    }
    // Lane l's head row r is lane l - 1's row run + r, and no head row is a
    // row any head is copied from (run + r >= head: the rows copied lie past
    // every head row).  So a row at a time, lanes 0 .. lanes - 2 of row
    // run + r to lanes 1 .. lanes - 1 of row r: one pass over the rows
    // instead of one a lane.
    double* const to = row(c, 1, 0);
    const double* const from = row(c, 0, c.run);
    switch (lanes_) {
        case 2: return shift_lanes(from, to, head, 2);
        case 4: return shift_lanes(from, to, head, 4);
        case 8: return shift_lanes(from, to, head, 8);
        default: return shift_lanes(from, to, head, lanes_);
    }
}

void chunk_layout::carry_head(const chunk& from, const chunk& to) const { copy_head(from, lanes_ - 1, to, 0); }

}  // namespace qtv
