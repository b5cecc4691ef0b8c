// The whole call: the floating-point environment, the one scratch block, and
// the path plan_call chose, carried out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "certified.h"
#include "fp_environment.h"
#include "indicator.h"
#include "tuning.h"

namespace qtv {
namespace {

// output shares storage with the prices: bar i + 1 may read what bar i
// wrote, so the bars go strictly one after the other over the whole smoothed
// series.
void bar_by_bar(const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
                float* output, double factor, const double* weights, double sum, double* smoothed) {
    smoothed[0] = 0.0;
    for (std::int32_t i = 1; i < bar_count; ++i) {
        smooth_movement(high, low, factor, smoothed[i - 1], i, i + 1, smoothed + i, 1);
        if (i >= length) window_scalar(smoothed, weights, length, sum, i, i + 1, output);
    }
}

// Both stages over the chunks of the laned layout, one chunk after the
// other: fill it, link its heads once it is final, run the window.  A chunk
// is filled one of three ways: the lanes' recurrences side by side
// (parallel plans), the next chunk's recurrence completed inside the
// window of this one (two buffers), or the stages taking turns.  Where the
// side-by-side lanes keep missing (series that repeat exactly never let two
// starts meet), the chunks after go the other way for a while, twice as
// long after each chunk that missed again.
void laned(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
           float* output, double factor, const double* weights, double sum, double* buffer, double* spare,
           const certified_window* certified) {
    const implementation& kernel = p.kernel;
    const chunk_layout layout(kernel.lanes, length, bar_count, p.positions);
    std::int32_t plain_chunks = 0, back_off = 1;
    // The certified window, and how many chunks to leave to the literal
    // kernel after one whose outputs it could not decide.
    std::int32_t literal_chunks = 0, literal_back_off = 1;
    const auto certify_next = [&] {
        if (certified == nullptr) return false;
        if (literal_chunks == 0) return true;
        --literal_chunks;
        return false;
    };
    const auto certify = [&](const chunk_layout::chunk& c, float* out, std::int32_t outputs) {
        if (kernel.window_certified(c.rows, weights, length, sum, c.run, outputs, out, *certified) >= 0) {
            literal_back_off = 1;
            return;
        }
        // Too much the bound could not decide: this chunk, and the next few,
        // the literal kernel's.
        kernel.window(c.rows, weights, length, sum, c.run, outputs, out);
        literal_chunks = literal_back_off;
        literal_back_off = std::min(literal_back_off * 2, tuning::certified_back_off_limit);
    };
    // Whether the next chunk to fill takes the parallel lanes; counts the
    // chunks of a back-off down.
    const auto parallel_next = [&] {
        if (!p.parallel) return false;
        if (plain_chunks == 0) return true;
        --plain_chunks;
        return false;
    };
    // More than one lane's worth computed again: the parallel lanes cost
    // more than they gained.  A lane whose repair never met its first
    // values (an exactly periodic series, whose starts settle into orbits of
    // their own) will not meet in the next chunks either.
    const auto count_repairs = [&](const chunk_layout::repairs& done, std::int32_t run) {
        if (done.lane_never_met) {
            plain_chunks = tuning::parallel_back_off_limit;
        } else if (done.values > run) {
            plain_chunks = back_off;
            back_off = std::min(back_off * 2, tuning::parallel_back_off_limit);
        } else {
            back_off = 1;
        }
    };
    const auto fill = [&](const chunk_layout::chunk& c, double previous, bool parallel) {
        if (!parallel) return layout.smooth(c, high, low, factor, previous);
        chunk_layout::repairs done{};
        const double last = layout.smooth_parallel(c, kernel, high, low, factor, previous, p.lookback, p.warmup, done);
        count_repairs(done, c.run);
        return last;
    };
    chunk_layout::chunk current = layout.first(buffer);
    double previous = fill(current, layout.smooth_head(current, high, low, factor), parallel_next());
    for (;;) {
        layout.link_heads(current);
        const chunk_layout::chunk next = layout.after(current, p.overlapped ? spare : current.rows);
        float* const out = output + current.first;
        const auto outputs = static_cast<std::int32_t>(bar_count - current.first);
        const bool certified_now = certify_next();
        if (next.run == 0) {
            if (certified_now) certify(current, out, outputs);
            else kernel.window(current.rows, weights, length, sum, current.run, outputs, out);
            return;
        }
        const bool parallel = parallel_next();
        if (certified_now) {
            // The certified window completes no recurrence on the way: the
            // stages take turns.
            certify(current, out, outputs);
            layout.carry_head(current, next);
            previous = fill(next, previous, parallel);
        } else if (p.overlapped && parallel) {
            // The next chunk's lanes smoothed inside this chunk's window.
            double starts[4];
            lane_smoothing pending =
                layout.start_parallel(next, kernel, high, low, factor, previous, p.lookback, p.warmup, starts);
            kernel.window_lanes(current.rows, weights, length, sum, current.run, outputs, out, pending);
            chunk_layout::repairs done{};
            previous = layout.finish_parallel(next, high, low, factor, previous, starts, pending, done);
            count_repairs(done, next.run);
            layout.carry_head(current, next);
        } else if (p.overlapped) {
            smoothing pending = layout.scale(next, kernel.movement, high, low, factor, previous);
            kernel.window_smoothing(current.rows, weights, length, sum, current.run, outputs, out, pending);
            previous = pending.previous;
            layout.carry_head(current, next);
        } else {
            kernel.window(current.rows, weights, length, sum, current.run, outputs, out);
            // The next chunk's lane 0 head before its rows are filled: with
            // one buffer they are the same rows.
            layout.carry_head(current, next);
            previous = fill(next, previous, parallel);
        }
        if (p.overlapped) spare = current.rows;
        current = next;
    }
}

// Both stages for 1 <= length < bar_count.  Kept out of line so that no
// floating-point operation is scheduled outside the environment set by the
// caller.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void run(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
         float* output) {
    double* block = static_cast<double*>(std::malloc(p.block_doubles * sizeof(double)));
    if (block == nullptr) return;

    // Computed once per call: they depend on length and the tap only.  For
    // length >= 1 the middle taps weigh about 2, so the sum is positive and
    // every output bar takes weighted sum / weight sum.
    double* weights = block;
    hann_weights(length, weights);
    const double sum = weight_sum(weights, length);
    const double factor = 1.0 / static_cast<double>(length);

    if (p.path == plan::route::bar_by_bar) {
        bar_by_bar(high, low, length, bar_count, output, factor, weights, sum, block + length);
    } else {
        // The rows start on the alignment boundary; plan_call counted the
        // padding this may take.
        double* buffer = block + length;
        if (p.kernel.lanes > 1) {
            constexpr std::uintptr_t alignment = tuning::row_alignment;
            const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(buffer) % alignment;
            if (misalignment != 0) buffer += (alignment - misalignment) / sizeof(double);
        }
        const std::size_t buffer_doubles = static_cast<std::size_t>(p.kernel.lanes) *
                                           (static_cast<std::size_t>(p.positions) + static_cast<std::size_t>(length) - 1);
        // The certified window's tables and scratch take the block's end.
        certified_window window{};
        const bool certified =
            p.certified && prepare_certified(weights, length, sum, block + p.block_doubles - certified_doubles(length), window);
        laned(p, high, low, length, bar_count, output, factor, weights, sum, buffer,
              p.overlapped ? buffer + buffer_doubles : nullptr, certified ? &window : nullptr);
    }
    std::free(block);
}

}  // namespace

void carry_out(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
               float* output) {
    switch (p.path) {
        case plan::route::nothing:
            return;
        case plan::route::zeros:
            // No taps: the weight sum stays 0.0, so every bar from 1 on keeps
            // the initial indicator value.  The smoothed series cannot reach
            // output.
            for (std::int32_t i = 1; i < bar_count; ++i) output[i] = 0.0f;
            return;
        case plan::route::bar_by_bar:
        case plan::route::laned: {
            const default_fp_environment environment;
            run(p, high, low, length, bar_count, output);
            return;
        }
    }
}

void compute(const float* high, const float* low, std::int32_t length, std::int32_t bar_count, float* output) {
    carry_out(plan_call(nullptr, high, low, length, bar_count, output), high, low, length, bar_count, output);
}

void compute_with(const implementation& kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output) {
    carry_out(plan_call(&kernel, high, low, length, bar_count, output), high, low, length, bar_count, output);
}

// The layout.

chunk_layout::chunk_layout(std::int32_t lanes, std::int32_t length, std::int32_t bar_count, std::int32_t positions)
    : lanes_(lanes), length_(length), bar_count_(bar_count), positions_(positions) {}

chunk_layout::chunk chunk_layout::first(double* rows) const {
    return after({rows, length_, 0}, rows);
}

chunk_layout::chunk chunk_layout::after(const chunk& previous, double* rows) const {
    const std::int64_t first = previous.first + std::int64_t{lanes_} * previous.run;
    if (first >= bar_count_) return {rows, first, 0};
    const auto outputs = static_cast<std::int32_t>(bar_count_ - first);
    return {rows, first, std::min(positions_, outputs / lanes_ + (outputs % lanes_ != 0))};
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

lane_smoothing chunk_layout::start_parallel(const chunk& c, const implementation& kernel, const float* high,
                                            const float* low, double factor, double previous, std::int32_t lookback,
                                            std::int32_t warmup, double* starts) const {
    const std::int32_t head = length_ - 1;
    if (c.first + std::int64_t{lanes_} * c.run <= bar_count_) {
        kernel.scaled_rows(high, low, factor, static_cast<std::int32_t>(c.first), c.run, row(c, 0, head));
    } else {
        // The last chunk, which may end inside a lane.
        scale(c, kernel.movement, high, low, factor, previous);
    }
    lane_smoothing pending{};
    kernel.start_lanes(c.rows, head, c.run, 1.0 - factor, previous, lookback, warmup, pending, starts);
    return pending;
}

double chunk_layout::finish_parallel(const chunk& c, const float* high, const float* low, double factor,
                                     double previous, const double* starts, const lane_smoothing& pending,
                                     repairs& done) const {
    // Segments in order: each lane's run, or its two halves where the rows
    // went as two chains.  Lane 0 started from the exact value; each
    // segment after it is exact once its start has the bits of the exact
    // value before it, else from where its repair meets it.  Lanes fill in
    // order, so the lane before a lane with bars is a whole run.
    const std::int32_t head = length_ - 1;
    done = repairs{};
    double last = previous;
    const auto segment = [&](std::int32_t lane, std::int32_t lane_begin, std::int32_t begin, std::int32_t end,
                             double start, bool exact) {
        if (!exact && std::memcmp(&start, &last, sizeof last) != 0) {
            const std::int32_t written =
                repair_smoothed(high, low, factor, last, begin, end, row(c, lane, head + (begin - lane_begin)), lanes_);
            done.values += written;
            done.lane_never_met = done.lane_never_met || written == end - begin;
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

double chunk_layout::smooth_parallel(const chunk& c, const implementation& kernel, const float* high, const float* low,
                                     double factor, double previous, std::int32_t lookback, std::int32_t warmup,
                                     repairs& done) const {
    double starts[4];
    lane_smoothing pending = start_parallel(c, kernel, high, low, factor, previous, lookback, warmup, starts);
    kernel.smooth_rows(pending);
    return finish_parallel(c, high, low, factor, previous, starts, pending, done);
}

void chunk_layout::copy_head(const chunk& from, std::int32_t from_lane, const chunk& to, std::int32_t to_lane) const {
    // In increasing rows: with one lane in one buffer the rows move down.
    for (std::int32_t r = 0; r < length_ - 1; ++r) *row(to, to_lane, r) = *row(from, from_lane, from.run + r);
}

void chunk_layout::link_heads(const chunk& c) const {
    for (std::int32_t lane = 1; lane < lanes_; ++lane) copy_head(c, lane - 1, c, lane);
}

void chunk_layout::carry_head(const chunk& from, const chunk& to) const { copy_head(from, lanes_ - 1, to, 0); }

}  // namespace qtv
