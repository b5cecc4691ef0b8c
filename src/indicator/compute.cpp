// The whole call: argument edges, the one scratch block, the choice of path.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "indicator.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define QTV_HAVE_MXCSR 1
#endif

namespace qtv {
namespace {

#if defined(QTV_HAVE_MXCSR)
// Hosts may run with floating-point exceptions unmasked, flush-to-zero,
// denormals-are-zero or another rounding mode (some runtimes unmask zero
// divide and overflow by default; 32-bit Windows programs often run the x87
// unit at 53-bit precision).  The indicator is defined for IEEE
// round-to-nearest with every exception masked, so the call runs in that
// environment and gives the host's back on return.  The x87 control word
// matters too: some C libraries compute cos on the x87 unit.
class default_fp_environment {
public:
    default_fp_environment() : host_csr_(_mm_getcsr()) {
        _mm_setcsr(sse_default);
#if defined(__GNUC__)
        // The whole x87 environment, so that its status flags come back as
        // they were too.
        __asm__ volatile("fnstenv %0" : "=m"(host_x87_));
        const unsigned short x87 = x87_default;
        __asm__ volatile("fldcw %0" : : "m"(x87));
#endif
    }
    ~default_fp_environment() {
#if defined(__GNUC__)
        __asm__ volatile("fldenv %0" : : "m"(host_x87_));
#endif
        _mm_setcsr(host_csr_);
    }
    default_fp_environment(const default_fp_environment&) = delete;
    default_fp_environment& operator=(const default_fp_environment&) = delete;

private:
    static constexpr unsigned int sse_default = 0x1F80;    // all masked, to nearest
    static constexpr unsigned short x87_default = 0x037F;  // all masked, to nearest, 64-bit
    unsigned int host_csr_;
    struct {
        unsigned char bytes[28];
    } host_x87_{};
};
#else
class default_fp_environment {};
#endif

bool overlaps(const float* a, const float* b, std::int32_t count) {
    const auto first_a = reinterpret_cast<std::uintptr_t>(a);
    const auto first_b = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
    return first_a < first_b + bytes && first_b < first_a + bytes;
}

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

// Output rows per lane in a chunk.  Each lane repeats the length - 1 bars
// before its run, so a run should be long against the length; the rows a
// block of outputs reads (length plus a few) stay in the first-level cache
// whatever the run's size.  A multiple of 84 rows is a multiple of every
// kernel's block (7, 4 or 3 rows), so that no output of a whole run goes
// through the single-row block, whose one sum waits on its own additions.
std::int32_t preferred_positions(std::int32_t length) {
    constexpr std::int64_t blocks = 84;
    const std::int64_t rows = std::max<std::int64_t>(1024, 4 * std::int64_t{length});
    return static_cast<std::int32_t>(std::min<std::int64_t>(rows, INT32_MAX) / blocks * blocks);
}

// Both stages over chunks of the laned layout (window_blocks.h): each
// lane's run of the chunk in its column, each lane's first rows repeating the
// last rows of the lane before, then the kernel on the whole chunk.  With a
// `spare` buffer the chunks alternate between the two, and while the kernel
// computes one chunk it also runs the first stage's recurrence for the next;
// without, the two stages take turns.  A buffer holds lanes x (positions +
// length - 1) doubles.
void laned(window_kernel kernel, const float* high, const float* low, std::int32_t length,
           std::int32_t bar_count, float* output, double factor, const double* weights, double sum,
           double* buffer, double* spare, std::int32_t positions) {
    const std::int32_t lanes = kernel.lanes;
    const std::int32_t head = length - 1;
    const auto row = [lanes](double* rows, std::int32_t lane, std::int32_t r) {
        return rows + static_cast<std::ptrdiff_t>(r) * lanes + lane;
    };
    const auto copy_head = [&](double* from, std::int32_t from_lane, std::int32_t from_run, double* to,
                               std::int32_t to_lane) {
        // Different lanes or buffers, or, with one lane, rows moving down.
        for (std::int32_t r = 0; r < head; ++r) *row(to, to_lane, r) = *row(from, from_lane, from_run + r);
    };
    // Bar numbers past the last bar are formed in 64 bits: near the 32-bit
    // limit a lane's run may reach beyond it.
    const auto run_from = [&](std::int64_t first) {
        const auto outputs = static_cast<std::int32_t>(bar_count - first);
        return std::min(positions, outputs / lanes + (outputs % lanes != 0));
    };
    // Lays out one chunk, lane by lane: stage(lane, begin, end, column) fills
    // the lane's bars, the rows past the last bar (read, never stored) are
    // 0.0.  Returns the chunk's number of bars.
    const auto lay_out = [&](double* rows, std::int64_t first, std::int32_t run, auto stage) {
        std::int32_t bars = 0;
        for (std::int32_t lane = 0; lane < lanes; ++lane) {
            const auto begin = static_cast<std::int32_t>(std::min<std::int64_t>(first + std::int64_t{lane} * run, bar_count));
            const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{begin} + run, bar_count));
            if (begin < end) stage(lane, begin, end, row(rows, lane, head));
            for (std::int32_t r = head + (end - begin); r < head + run; ++r) *row(rows, lane, r) = 0.0;
            bars += end - begin;
        }
        return bars;
    };
    double previous = 0.0;
    const auto both_stages = [&](double* rows, std::int32_t run) {
        return [&previous, &copy_head, rows, run, high, low, factor, lanes](std::int32_t lane, std::int32_t begin,
                                                                        std::int32_t end, double* column) {
            if (lane > 0) copy_head(rows, lane - 1, run, rows, lane);
            previous = smooth_movement(high, low, factor, previous, begin, end, column, lanes);
        };
    };

    // The first chunk's first lane starts at bar length: its head rows are
    // bars 1 .. length - 1, after bar 0's smoothed movement of 0.0.
    previous = smooth_movement(high, low, factor, 0.0, 1, length, row(buffer, 0, 0), lanes);
    std::int64_t first = length;
    std::int32_t run = run_from(first);
    lay_out(buffer, first, run, both_stages(buffer, run));
    for (;;) {
        const std::int64_t next_first = first + std::int64_t{lanes} * run;
        const std::int32_t next_run = next_first < bar_count ? run_from(next_first) : 0;
        smoothing pending{};
        smoothing* next = nullptr;
        if (next_run > 0 && spare != nullptr) {
            const std::int32_t bars = lay_out(spare, next_first, next_run,
                                              [&](std::int32_t, std::int32_t begin, std::int32_t end, double* column) {
                                                  kernel.movement(high, low, factor, begin, end, column, lanes);
                                              });
            pending = smoothing{row(spare, 0, head), lanes, next_run, next_run, bars, 1.0 - factor, previous};
            next = &pending;
        }
        kernel.window(buffer, weights, length, sum, run, static_cast<std::int32_t>(bar_count - first),
                      output + first, next);
        if (next_run == 0) return;
        if (next != nullptr) {
            previous = pending.previous;
            copy_head(buffer, lanes - 1, run, spare, 0);
            for (std::int32_t lane = 1; lane < lanes; ++lane) copy_head(spare, lane - 1, next_run, spare, lane);
            std::swap(buffer, spare);
        } else {
            copy_head(buffer, lanes - 1, run, buffer, 0);
            lay_out(buffer, next_first, next_run, both_stages(buffer, next_run));
        }
        first = next_first;
        run = next_run;
    }
}

// Both stages for 1 <= length < bar_count.  Kept out of line so that no
// floating-point operation is scheduled outside the environment set above.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void run(window_kernel kernel, const float* high, const float* low, std::int32_t length,
         std::int32_t bar_count, float* output) {
    const bool shared = overlaps(output, high, bar_count) || overlaps(output, low, bar_count);
    // Positions per lane that fit beside the weights within 8 x (bar_count +
    // length) bytes, the lanes aligned to a whole row.  Short histories with
    // long windows do not fit several lanes; one lane always fits.
    constexpr std::int32_t row_alignment = 32 / sizeof(double);
    const auto padding = [](std::int32_t lanes) { return lanes > 1 ? row_alignment - 1 : 0; };
    const auto fitting = [&](std::int32_t lanes) { return (bar_count - padding(lanes)) / lanes - length + 1; };
    std::int32_t positions = 0;
    std::size_t buffer_doubles = 0;
    std::size_t buffers = 1;
    if (!shared) {
        if (fitting(kernel.lanes) < 1) kernel = portable_kernel;
        positions = std::min(preferred_positions(length), fitting(kernel.lanes));
        buffer_doubles = static_cast<std::size_t>(kernel.lanes) *
                         (static_cast<std::size_t>(positions) + static_cast<std::size_t>(length) - 1);
        // A second buffer, where it fits beside the weights, for histories
        // of several chunks.
        const std::int64_t chunk = std::int64_t{kernel.lanes} * positions;
        if (kernel.movement != nullptr && chunk < std::int64_t{bar_count} - length &&
            2 * static_cast<std::int64_t>(buffer_doubles) + padding(kernel.lanes) <= bar_count) {
            buffers = 2;
        }
    }

    // On a 32-bit target the block's size may not be representable; then
    // nothing is written.
    const std::size_t doubles =
        shared ? static_cast<std::size_t>(length) + static_cast<std::size_t>(bar_count)
               : static_cast<std::size_t>(length) + static_cast<std::size_t>(padding(kernel.lanes)) +
                     buffers * buffer_doubles;
    if (doubles > SIZE_MAX / sizeof(double)) return;
    double* block = static_cast<double*>(std::malloc(doubles * sizeof(double)));
    if (block == nullptr) return;

    // Computed once per call: they depend on length and the tap only.  For
    // length >= 1 the middle taps weigh about 2, so the sum is positive and
    // every output bar takes weighted sum / weight sum.
    double* weights = block;
    hann_weights(length, weights);
    const double sum = weight_sum(weights, length);
    const double factor = 1.0 / static_cast<double>(length);

    if (shared) {
        bar_by_bar(high, low, length, bar_count, output, factor, weights, sum, block + length);
    } else {
        double* buffer = block + length;
        if (kernel.lanes > 1) {
            const auto address = reinterpret_cast<std::uintptr_t>(buffer);
            const std::uintptr_t misalignment = address % (row_alignment * sizeof(double));
            if (misalignment != 0) buffer += (row_alignment * sizeof(double) - misalignment) / sizeof(double);
        }
        double* spare = buffers == 2 ? buffer + buffer_doubles : nullptr;
        laned(kernel, high, low, length, bar_count, output, factor, weights, sum, buffer, spare, positions);
    }
    std::free(block);
}

}  // namespace

void compute(const float* high, const float* low, std::int32_t length,
             std::int32_t bar_count, float* output) {
    // Output bars x taps; zero or less where no window is computed.
    const std::int64_t work = (std::int64_t{bar_count} - length) * length;
    compute_with(select_window_kernel(work), high, low, length, bar_count, output);
}

void compute_with(window_kernel kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output) {
    // No output bar: nothing to read, nothing to write, no block.
    if (bar_count < 2 || length >= bar_count) return;
    if (high == nullptr || low == nullptr || output == nullptr) return;

    if (length <= 0) {
        // No taps: the weight sum stays 0.0, so every bar from 1 on keeps the
        // initial indicator value.  The smoothed series cannot reach output.
        for (std::int32_t i = 1; i < bar_count; ++i) output[i] = 0.0f;
        return;
    }

    const default_fp_environment environment;
    run(kernel, high, low, length, bar_count, output);
}

}  // namespace qtv
