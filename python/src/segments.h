// One long history over many threads: its outputs cut into segments that
// threads compute at once, each from an estimate of the smoothed movement
// at its start, then checked in order against the exact end of the segment
// before and repaired where the two differ.  The same bits as one call, for
// every cut.  The module computes one part of a history
// (driver/compute.h, compute_part); the threads live here, in the binding.
//
// Why it is exact.  Output i is a function of the prices and of the
// smoothed values of bars i - length + 1 .. i alone (the window), and each
// smoothed value is the recurrence's step from the one before
// (stages.h): the same state and the same prices give the same bits.  A
// segment of output bars b .. e - 1 is computed from its start ring, the
// smoothed values of bars b - length .. b - 1, so its outputs are the
// history's wherever its ring is the history's.  The ring is estimated: the
// recurrence run from 0.0 at bar b - length - W (W bars of warm-up; from
// bar 0's exact 0.0 where that lies before the history), which forgets its
// start as (1 - 1/length)^W: after W = 48 length bars (e^-48) the start
// weighs less than the last bit of the value, and the two trajectories
// usually have the same bits well before the ring.
//
// The check, in order k = 1, 2, ...: segment k - 1's end ring is exact once
// segment k - 1 is (segment 0 starts at the history's start).  If segment
// k's estimated ring has its bits, segment k is exact.  Else let m be the
// first bar from which the estimate's smoothed values have the exact bits
// (within the ring, or found by running both recurrences on from it): from
// m on they agree for good, so only outputs b .. m + length - 2 read a
// wrong value, and those are computed again from the exact ring; the
// segment's end ring (bars e - length .. e - 1) is exact where m <=
// e - length.  Where the two do not meet by then (exactly periodic series
// settle into orbits of their own; a NaN state never meets a finite one),
// the whole segment is computed again from the exact ring, its end ring
// with it.  Bits are compared, not values: a ring with the same bits is the
// same state, NaN payloads and zero signs included, so equal bits is
// exactly the condition under which the futures agree.  The estimate and
// the search step with the scalar recurrence (smooth_movement,
// repair_smoothed) where the segment itself took the kernel's: every
// implementation's first stage has the scalar one's bits, in the same
// arithmetic environment (the estimate, the search and the repairs set the
// computation's own, whatever the host's).
//
// Safety.  A segment's part (bars b - length .. e - 1) writes only its
// output bars b .. e - 1, as a part writes from its bar length on, so the
// threads write disjoint outputs; rings go to the segment's own slots,
// read only once every thread has ended.  Every read lies in the history:
// the warm-up starts at bar 1 at the earliest, and the search stops before
// bar e - length + 1.  The rings are 2 x segments x length doubles: where
// the work decides the cut, a segment has at least 16 x 49 x length bars,
// so they hold fewer than bars / 392 doubles.  A part whose scratch block
// cannot be had throws std::bad_alloc (many.h, computed) instead of
// leaving its outputs and its end ring unwritten.
//
// Tables.  The columns of a table whose bars lie by rows are cut the same
// way, a segment of rows of every column at once (wide.cpp), so that each
// thread reads whole rows: each column's start ring estimated by the
// table route's first stage (qtv::estimate_table_rings), the segment
// computed from those rings (qtv::compute_table), and each column checked
// and repaired on its own (repair_segment) once every segment is done.
// The argument above holds column by column: the table route's recurrence
// has smooth_movement's bits (kernels/table.h), so the values a segment
// took from its estimated ring are the ones the search steps through.  A
// segment's part writes only its columns' output bars b .. e - 1; its
// rings go to its own slots.
#ifndef QTV_PYTHON_SEGMENTS_H
#define QTV_PYTHON_SEGMENTS_H

#include <cstdint>
#include <vector>

#include "kernels/kernels.h"

namespace qtv_python {

// Warm-up bars per tap before a segment's estimated start ring: from 0.0,
// estimated and exact values met after about 36 bars per tap on real prices
// (53 ln 2 per tap, where the start weighs less than the last bit; a
// prototype's latest meeting, at length 14, after 42); the few segments
// whose rings still differ meet within a few bars of the ring.  The
// warm-up is scalar, 48 x length bars a segment: 0.3% of the least
// segment's bars at length 14 (segments.cpp, least_bars_per_overhead,
// keeps it small at every length).  Dask's partitions take the same
// warm-up before their estimated start rings (qtv/dask.py).
constexpr std::int32_t warmup_per_tap = 48;

// How a history is cut; the tests force small segments and short warm-ups.
struct segment_tuning {
    // Bars a segment, where positive: segments of exactly this many output
    // bars (the first at least length), whatever the work.  Else the work
    // decides (segments_for).
    std::int64_t segment_bars = 0;
    // Warm-up bars per tap before a segment's start ring; negative: the
    // default.  0 estimates the ring from the segment's first bar itself,
    // which nearly always needs the repair.
    std::int32_t warmup_per_tap = -1;
};

// The number of segments of a history of `bars` bars at `length` whose
// share of the work is about `share` bars (the work of the whole call over
// its threads): 1 at the edges (length < 1, length >= bars, fewer than two
// bars) and where a segment would be shorter than it pays for.
std::int64_t segments_for(std::int64_t bars, std::int32_t length, std::int64_t share, const segment_tuning& tuning);

// Where the start ring a segment was computed from (estimate) differs from
// the exact one (the end ring of the segment before): the bars of the ring
// up to the last that differs, 0 where every bar has the exact bits.
std::int32_t differing_bars(const double* exact, const double* estimate, std::int32_t length);

// One segment checked and repaired, as segmented_history::repair checks
// each: high, low and output from the segment's part's first bar on (the
// history's bar b - length, for a segment of output bars b .. e - 1), its
// bar_count = e - b + length bars; exact and estimate its rings, as above;
// end, where not null, its end ring, made exact where the whole segment is
// computed again.  failed says whether a search for where the two meet
// has failed in this history before, and becomes true where this one
// does.  Returns the output bars computed again.
std::int64_t repair_segment(const qtv::implementation& implementation, const float* high, const float* low,
                            std::int32_t length, std::int32_t bar_count, const double* exact,
                            const double* estimate, double* end, float* output, bool& failed);

// Warm-up bars before a segment's estimated start ring, as tuned.
std::int64_t warmup_bars(std::int32_t length, const segment_tuning& tuning);

// The bounds of `count` segments of a history of `bars` bars at `length`
// (segments_for), or as tuning.segment_bars forces: 0, then each
// segment's first output bar (the second's at least length), then bars.
std::vector<std::int32_t> segment_bounds(std::int32_t bars, std::int32_t length, std::int64_t count,
                                         const segment_tuning& tuning);

// The segments of a table's columns of `rows` bars at `length` whose
// rows, not columns, `threads` threads share (wide.cpp): as many as the
// threads where each segment's rows pay for its warm-up and its thread
// start; 1 at the edges, as segments_for; as tuning forces.
std::int64_t table_segments_for(std::int64_t rows, std::int64_t columns, std::int32_t length, std::int64_t threads,
                                const segment_tuning& tuning);

class segmented_history {
public:
    // A history of `bars` bars at `length` (1 <= length < bars) in `count`
    // segments of about equal size, or as tuning.segment_bars forces.
    segmented_history(std::int32_t bars, std::int32_t length, std::int64_t count, const segment_tuning& tuning);

    std::int64_t segments() const { return static_cast<std::int64_t>(bounds_.size()) - 1; }
    // Output bars begin(k) .. begin(k + 1) - 1 are segment k's.
    std::int32_t begin(std::int64_t k) const { return bounds_[static_cast<std::size_t>(k)]; }

    // Segment k's outputs (output[i] for bar i of the history, high and low
    // the whole history's), from its estimated start ring, and its end ring
    // kept.  Threads may compute different segments at once.
    void compute(std::int64_t k, const qtv::implementation& implementation, const float* high, const float* low,
                 float* output);

    // Once every segment is computed: each start checked against the end of
    // the segment before, in order, and repaired where they differ.  Returns
    // the output bars computed again.
    std::int64_t repair(const qtv::implementation& implementation, const float* high, const float* low, float* output);

private:
    double* start(std::int64_t k) { return starts_.data() + k * length_; }
    double* end(std::int64_t k) { return ends_.data() + k * length_; }

    std::int32_t length_;
    std::int64_t warmup_;
    std::vector<std::int32_t> bounds_;
    // length doubles a segment: its estimated start ring, its end ring.
    std::vector<double> starts_, ends_;
};

}  // namespace qtv_python

#endif  // QTV_PYTHON_SEGMENTS_H
