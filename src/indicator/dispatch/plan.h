// How one call is computed.  plan_call makes every choice made before the
// first bar is read: the argument edges, storage sharing, the
// implementation, the pipeline of the stages, the chunk size and the number
// of chunk buffers.  The driver (driver/compute.cpp) carries the plan out;
// the one thing it decides is what only the bars can tell, chunk by chunk:
// where a pipeline's shortcut backs off (lanes that do not meet, outputs
// the bound leaves open) and is tried again, within what the plan set.
#ifndef QTV_PLAN_H
#define QTV_PLAN_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace qtv {

struct plan {
    enum class route_kind {
        nothing,     // no output bar: nothing read, nothing written, no block
        zeros,       // length <= 0: output bars 1 .. bar_count - 1 become 0.0
        bar_by_bar,  // output shares storage with the prices
        laned,       // chunks of the laned layout
    };
    // How the chunks of a laned call go through the two stages: the first
    // stage bar after bar or in parallel lanes (kernels/parallel.h), the
    // window summed literally or certified (stages/certified.h).  A
    // pipeline backs off where its shortcut does not pay (lanes that never
    // meet, outputs the bound leaves open): those chunks go the plain way
    // for a while.
    enum class pipeline_kind {
        plain,
        parallel,
        certified,
        certified_parallel,
    };
    route_kind route;
    ::qtv::implementation implementation;       // laned: the one that computes the chunks
    pipeline_kind pipeline = pipeline_kind::plain;
    std::int32_t run = 0;        // laned: output rows per lane of a full chunk
    // Certified pipelines of windows whose literal window takes no parallel
    // lanes (parallel_pays): the run of the chunks the certified window is
    // not known to pay for, as a literal plan has them (0: run), filled bar
    // after bar.  The first chunk, where it is first tried, and the chunks
    // after it gave up, until it pays again.  On a series it gives up on
    // the first stage of a full first chunk would be what the literal
    // window cannot hide, and the literal window itself runs slower over
    // long chunks (measured: 8% at length 100 with runs of 17,640 rows
    // against 1,008).
    std::int32_t literal_run = 0;
    // With one buffer of long chunks: two literal chunks fit inside it, so
    // that those chunks, too, take the next one's first stage inside their
    // window (measured: zigzag at 200,000 bars and length 1,000, whose
    // certified window gives up and whose parallel lanes never meet, 3%
    // slower without).
    bool literal_spare = false;
    // Parallel pipelines of eight lanes: the run of the chunks after the
    // parallel lanes backed off (0: run), filled bar after bar inside the
    // window; short enough for two buffers to stay in the first-level
    // cache (tuning::wide_plain_rows).
    std::int32_t plain_run = 0;
    // laned: chunk buffers.  With two, the next chunk's first stage runs
    // inside this chunk's literal window (implementation.window_smoothing,
    // implementation.window_parallel); with one, the stages take turns.
    std::int32_t buffers = 1;
    std::int32_t lookback = 0, warmup = 0;  // parallel pipelines: implementation.start_parallel's
    // Certified pipelines: the rows of the certified window's suffix table,
    // length or, where the history's memory leaves no room for a whole
    // pane's, fewer (certified_tables::suffix_rows).
    std::int32_t suffix_rows = 0;
    std::size_t block_doubles = 0;          // the one heap block

    bool parallel() const {
        return pipeline == pipeline_kind::parallel || pipeline == pipeline_kind::certified_parallel;
    }
    bool certified() const {
        return pipeline == pipeline_kind::certified || pipeline == pipeline_kind::certified_parallel;
    }
};

// Whether the first stage of a chunk pays in parallel lanes, by the window
// that takes the chunk: under the certified window, which completes no
// recurrence on the way, always; under the literal one only for windows up
// to tuning::parallel_longest_length, whose arithmetic would not hide the
// plain recurrence.
bool parallel_pays(std::int32_t length, bool certified);

// Whether the certified window is to be tried at this length over a
// history of bar_count bars (where the kernel has it).
bool certified_window_pays(std::int32_t length, std::int32_t bar_count);

// forced: the implementation to use in place of the dispatcher's choice
// (null for none); where its lanes do not fit the history, the portable
// one computes the call.
plan plan_call(const implementation* forced, const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, const float* output);

// The same for a call whose output shares no storage with the prices, 1 <=
// length < bar_count: the plan of the laned route (nothing where its block
// could not be counted).  Also the plan for the parts of a history of
// bar_count bars (driver/compute.h, history_parts).
plan plan_separate(const implementation* forced, std::int32_t length, std::int32_t bar_count);

// The laned route with chunks of `run` rows (at least 1): the pipeline as
// far as the kernel has its pieces (the rest plain), two buffers where
// `two_buffers` and the kernel has a window that smooths; block_doubles
// counts what that needs, and lookback and warmup are the tuned ones; a
// certified window's suffix table of suffix_rows rows (0: length).
// plan_call's choice, or the tests' other sizes.
plan laned_plan(const implementation& implementation, std::int32_t length, std::int32_t run, bool two_buffers,
                plan::pipeline_kind pipeline = plan::pipeline_kind::plain, std::int32_t suffix_rows = 0);

}  // namespace qtv

#endif  // QTV_PLAN_H
