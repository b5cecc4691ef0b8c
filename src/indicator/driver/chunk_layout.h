// The laned layout in chunks: how a history's output bars are cut into
// chunks of `lanes` runs, one run per vector lane, and how each chunk's rows
// are filled by the first stage.  A window kernel reads one chunk's rows
// (kernels/kernels.h, window_args).
#ifndef QTV_CHUNK_LAYOUT_H
#define QTV_CHUNK_LAYOUT_H

#include <climits>
#include <cstddef>
#include <cstdint>

#include "kernels/chunk_size.h"
#include "kernels/kernels.h"
#include "tuning.h"

namespace qtv {

// Rows of several lanes start on the alignment boundary of their lanes
// (kernels/chunk_size.h, row_boundary): the first double on it at or after
// `start`.  A block of doubles holds at least row_padding(lanes) of them
// before.
inline double* aligned_rows(double* start, std::int32_t lanes) {
    if (lanes <= 1) return start;
    const auto alignment = static_cast<std::uintptr_t>(row_boundary(lanes));
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(start) % alignment;
    return misalignment == 0 ? start : start + (alignment - misalignment) / sizeof(double);
}

// A chunk's output bars start at bar `first` and are cut into one run of
// `run` bars per lane; row length - 1 + m of lane l holds bar
// first + l x run + m, and rows 0 .. length - 2 of lane l the bars before its
// run, which are the last rows of lane l - 1 (the last rows of the previous
// chunk's last lane for lane 0).  Rows past the last bar hold 0.0.
class chunk_layout {
public:
    struct chunk {
        double* rows;         // lanes x (run + length - 1) doubles, row by row
        std::int64_t first;   // first output bar; 64 bits, as the bar after a chunk may pass 2^31 - 1
        std::int32_t run;     // output rows per lane; 0 past the last bar
    };

    // run: the run of a full chunk, at least 1.
    chunk_layout(std::int32_t lanes, std::int32_t length, std::int32_t bar_count, std::int32_t run);

    // The chunk from bar length on, and the chunk after a chunk, in rows: of
    // at most `run` rows a lane (a full chunk's by default).
    chunk first(double* rows, std::int32_t run = INT32_MAX) const;
    chunk after(const chunk& previous, double* rows, std::int32_t run = INT32_MAX) const;

    // What a window kernel takes of a chunk whose outputs start at output.
    window_args window(const chunk& c, const double* weights, double weight_sum, float* output) const;

    // The first chunk's lane 0 head: bars 1 .. length - 1 smoothed from bar
    // 0's 0.0.  Returns the last one's value.
    double smooth_head(const chunk& c, const float* high, const float* low, double factor) const;
    // The same head taken from bars 0 .. length - 1's smoothed values as
    // given (a part of a longer history, driver/compute.h); returns bar
    // length - 1's.
    double given_head(const chunk& c, const double* smoothed) const;
    // The smoothed values of bars from .. to - 1 out of a chunk whose runs
    // and lane 0 head are final: any bars from the first its head holds
    // (first - (length - 1)) to its last.
    void copy_bars(const chunk& c, std::int64_t from, std::int64_t to, double* to_values) const;
    // The first stage (the movement and its recurrence) for every lane's
    // run, from `previous` (the bar before the chunk's first run); returns
    // the chunk's last bar's value.
    double smooth(const chunk& c, const float* high, const float* low, double factor, double previous) const;
    // The scaled movement of every lane's run, and the recurrence that turns
    // it into the smoothed movement, from `previous`, for a window kernel to
    // complete.
    smoothing scale(const chunk& c, movement_stage movement, const float* high, const float* low,
                    double factor, double previous) const;
    // The first stage for every lane's run in parallel lanes: the scaled
    // movement and the lanes' starts (implementation.start_parallel) ...
    parallel_smoothing start_parallel(const chunk& c, const implementation& implementation, const float* high,
                                      const float* low, double factor, double previous, std::int32_t lookback,
                                      std::int32_t warmup, double* starts) const;
    // ... then, once the recurrence is complete, each lane held against the
    // lane before and repaired where it differs.  Returns the chunk's last
    // bar's value, and in done what the repairs took.
    struct repairs {
        std::int32_t values = 0;      // values computed again
        bool lane_never_met = false;  // a repair ran to its lane's end
    };
    double finish_parallel(const chunk& c, const float* high, const float* low, double factor, double previous,
                           const double* starts, const parallel_smoothing& pending, repairs& done) const;
    // The two with the recurrence in between (implementation.smooth_parallel).
    double smooth_parallel(const chunk& c, const implementation& implementation, const float* high, const float* low,
                           double factor, double previous, std::int32_t lookback, std::int32_t warmup,
                           repairs& done) const;
    // Once a chunk's runs are final: each lane's head from the lane before.
    void link_heads(const chunk& c) const;
    // The next chunk's lane 0 head from this chunk's last lane (rows may be
    // the same buffer: the head rows are copied before they are overwritten).
    void carry_head(const chunk& from, const chunk& to) const;

private:
    double* row(const chunk& c, std::int32_t lane, std::int32_t r) const;
    template <class Stage>
    std::int32_t fill(const chunk& c, Stage stage) const;
    void copy_head(const chunk& from, std::int32_t from_lane, const chunk& to, std::int32_t to_lane) const;

    std::int32_t lanes_, length_, bar_count_, run_;
};

}  // namespace qtv

#endif  // QTV_CHUNK_LAYOUT_H
