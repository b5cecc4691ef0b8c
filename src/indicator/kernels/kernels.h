// What a kernel is: the arguments every window kernel takes, the pending
// first stage a window may complete on the way, the kernels' types, and
// `implementation`, one way of computing a call with its name and what it
// needs of the CPU.  dispatch/dispatch.cpp lists the implementations.
#ifndef QTV_KERNELS_H
#define QTV_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace qtv {

// One chunk of the laned layout (driver/chunk_layout.h) for a window
// kernel: `lanes` runs of `run` output bars side by side, row r of lane l
// at rows[r * lanes + l], rows 0 .. run + length - 2.  Output m of lane l
// goes to output[l * run + m] when that index is below `outputs` (the last
// chunk may end inside a lane).  Every kernel gives window_scalar's bits.
struct window_args {
    const double* rows;
    const double* weights;
    double weight_sum;
    std::int32_t length;
    std::int32_t run;      // output rows per lane
    std::int32_t outputs;  // output bars from the chunk's first to the history's end
    float* output;
    // Floats from one lane's outputs to the next lane's: lane l's output m
    // at output[l x lane_stride + m].  run where the lanes lie one after
    // the other, as a chunk of one history lays them out; a table's column
    // stride where its columns are written where they lie.
    std::int32_t lane_stride;
};

// (Internal linkage, as the kernels have: a copy compiled with one
// instruction set's flags never stands in for another's.)
namespace {

// Where output i = l x run + m (lane l's output m, i < outputs) is written.
inline float* output_of(const window_args& chunk, std::int32_t i) {
    const std::int32_t lane = i / chunk.run;
    return chunk.output + std::ptrdiff_t{lane} * chunk.lane_stride + (i - lane * chunk.run);
}

}  // namespace

// The first stage's recurrence over a chunk that holds scaled movement (as
// scaled_movement lays it out), for a window kernel to take a few bars at a
// time between its tap groups: the recurrence's latency (a dependent
// multiply and add per bar) then hides under the window's arithmetic
// instead of adding to it.  The values are lane columns of `run` rows,
// `stride` doubles apart; `next_bar` is the next bar's value, and each value is
// replaced by value + decay x previous, bar after bar.
struct smoothing {
    double* next_bar;
    std::ptrdiff_t stride;
    std::int32_t run;
    std::int32_t left_in_lane;
    std::int32_t remaining;  // bars still to smooth
    double decay;
    double previous;
};

// The recurrence split into parallel lanes (kernels/parallel.h): over a
// chunk that holds scaled movement in its run rows, every lane at once, in
// place, a row at a time: each lane's value is replaced by value + decay x
// the lane's value of the row before, state holding those for the row
// before next.  A window kernel takes it a few rows at a time between its
// tap groups, as it takes smoothing.
//
// Completed at once (not inside a window), a long run goes as two chains
// side by side, half the latency: the second from an estimate of each
// lane's value at the row before it (as a lane's start), which split_starts
// receives; split is that row's index in the run (0: one chain), for
// chunk_layout::finish_parallel to hold against the first chain's value.
struct parallel_smoothing {
    static constexpr int most_lanes = 8;
    double* next_row;
    std::int32_t remaining;  // rows still to smooth
    double decay;
    double state[most_lanes];
    std::int32_t run;               // rows in all
    std::int32_t lookback, warmup;  // the estimate's, for a second chain
    std::int32_t split;
    double split_starts[most_lanes];
};

struct certified_tables;

// The window over one chunk.
using chunk_window = void (*)(const window_args& chunk);
// The same, completing `next` (the following chunk's recurrence) on the way.
using chunk_window_smoothing = void (*)(const window_args& chunk, smoothing& next);
using chunk_window_parallel = void (*)(const window_args& chunk, parallel_smoothing& next);
// The window decided by a bound where it can be, the literal sum where not
// (stages/certified.h); the same bits.  Returns the number of outputs it
// took literally, or -1 where it left too many open and wrote nothing that
// counts: then the literal kernel takes the chunk.
using chunk_certified_window = std::int32_t (*)(const window_args& chunk, const certified_tables& window);

// scaled_movement with an instruction set of its own.
using movement_stage = void (*)(const float* high, const float* low, double factor, std::int32_t begin,
                                std::int32_t end, double* scaled, std::ptrdiff_t stride);

// The scaled movement of a chunk whose lanes all lie within the history,
// straight into its run rows: lane l's row r is bar first + l x run + r.
using chunk_movement = void (*)(const float* high, const float* low, double factor, std::int32_t first,
                                std::int32_t run, double* rows);

// Readies the parallel recurrence over the run rows (head .. head + run - 1)
// of a chunk that holds scaled movement: lane 0 starts from `previous`, each
// other lane from an estimate of the lane before's last value (lookback
// terms of the unrolled recurrence, then warmup rows of the recurrence
// itself), which starts[lane] receives.  A lane is exact where its start
// has the bits of the lane before's exact last value; where not,
// repair_smoothed makes it so.
using parallel_start = void (*)(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                                std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending,
                                double* starts);

// Completes a parallel_smoothing.
using parallel_rows = void (*)(parallel_smoothing& pending);

// The first stage of a table whose bars lie by rows (kernels/table.h),
// groups of `lanes` neighbouring columns side by side: the smoothed
// movement of bars first .. first + rows - 1, group g's rows from out + g x
// group_stride, from each group's states on (which end holding the last
// bar's) ...
using table_first_stage = void (*)(const float* high, const float* low, std::ptrdiff_t bar_stride, double factor,
                                   double decay, std::int32_t first, std::int32_t rows, std::int32_t groups,
                                   double* out, std::ptrdiff_t group_stride, double* states);
// ... and the same of double prices, each rounded to the nearest float
// first.
using table_first_stage_doubles = void (*)(const double* high, const double* low, std::ptrdiff_t bar_stride,
                                           double factor, double decay, std::int32_t first, std::int32_t rows,
                                           std::int32_t groups, double* out, std::ptrdiff_t group_stride,
                                           double* states);

// One way of computing a call, named, with what it needs of the CPU.
struct implementation {
    const char* name;
    bool (*supported)();  // null: every CPU this build runs on has it
    std::int32_t lanes;   // output runs per chunk, one per vector lane
    chunk_window window;
    // Where the scaled movement costs little against the recurrence it lets
    // the window hide: the window that smooths the next chunk on the way,
    // and that movement.  Null for both elsewhere: the stages take turns.
    chunk_window_smoothing window_smoothing;
    movement_stage movement;
    // Where the recurrence can run in parallel lanes: the movement formed a
    // row at a time, the lanes' start and completion, and the window that
    // completes the next chunk's lanes on the way.  Null for all elsewhere.
    chunk_movement movement_rows;
    parallel_start start_parallel;
    parallel_rows smooth_parallel;
    chunk_window_parallel window_parallel;
    // The certified window, where there is one (null elsewhere).
    chunk_certified_window certified_window;
    // The first stage of tables by rows, where there is one (null
    // elsewhere: such tables are copied by columns).
    table_first_stage first_stage_table;
    table_first_stage_doubles first_stage_table_doubles;
};

}  // namespace qtv

#endif  // QTV_KERNELS_H
