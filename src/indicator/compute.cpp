// The whole call: argument edges, the one scratch block, the choice of path.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
// whatever the run's size.
std::int32_t preferred_positions(std::int32_t length) {
    constexpr std::int32_t at_least = 1024;
    return length < at_least / 4 ? at_least : 4 * length;
}

// Both stages over chunks of the laned layout (window_blocks.h): the first
// stage writes each lane's run into its column, each lane's first rows
// repeat the last rows of the lane before, and the kernel then computes the
// whole chunk.  `buffer` holds lanes x (positions + length - 1) doubles.
void laned(window_kernel kernel, const float* high, const float* low, std::int32_t length,
           std::int32_t bar_count, float* output, double factor, const double* weights, double sum,
           double* buffer, std::int32_t positions) {
    const std::int32_t lanes = kernel.lanes;
    const std::int32_t head = length - 1;
    const auto row = [buffer, lanes](std::int32_t lane, std::int32_t r) {
        return buffer + static_cast<std::ptrdiff_t>(r) * lanes + lane;
    };
    const auto copy_head = [&](std::int32_t from_lane, std::int32_t to_lane, std::int32_t run) {
        // The rows are in different lanes, or, with one lane, move down.
        for (std::int32_t r = 0; r < head; ++r) *row(to_lane, r) = *row(from_lane, run + r);
    };

    // The first chunk's first lane starts at bar length: its head rows are
    // bars 1 .. length - 1, after bar 0's smoothed movement of 0.0.
    double previous = smooth_movement(high, low, factor, 0.0, 1, length, row(0, 0), lanes);
    // Bar numbers past the last bar are formed in 64 bits: near the 32-bit
    // limit a lane's run may reach beyond it.
    for (std::int64_t first = length; first < bar_count;) {
        const auto outputs = static_cast<std::int32_t>(bar_count - first);
        const std::int32_t run = std::min(positions, outputs / lanes + (outputs % lanes != 0));
        for (std::int32_t lane = 0; lane < lanes; ++lane) {
            if (lane > 0) copy_head(lane - 1, lane, run);
            const auto begin = static_cast<std::int32_t>(std::min<std::int64_t>(first + std::int64_t{lane} * run, bar_count));
            const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{begin} + run, bar_count));
            if (begin < end) previous = smooth_movement(high, low, factor, previous, begin, end, row(lane, head), lanes);
            // Rows past the last bar are read but never stored.
            for (std::int32_t r = head + (end - begin); r < head + run; ++r) *row(lane, r) = 0.0;
        }
        kernel.window(buffer, weights, length, sum, run, outputs, output + first);
        first += std::int64_t{lanes} * run;
        if (first < bar_count) copy_head(lanes - 1, 0, run);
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
    const auto fitting = [&](std::int32_t lanes) {
        const std::int32_t pad = lanes > 1 ? row_alignment - 1 : 0;
        return (bar_count - pad) / lanes - length + 1;
    };
    std::int32_t positions = 0;
    if (!shared) {
        if (fitting(kernel.lanes) < 1) kernel = portable_kernel;
        positions = std::min(preferred_positions(length), fitting(kernel.lanes));
    }

    // On a 32-bit target the block's size may not be representable; then
    // nothing is written.
    const std::size_t doubles =
        shared ? static_cast<std::size_t>(length) + static_cast<std::size_t>(bar_count)
               : static_cast<std::size_t>(length) + (kernel.lanes > 1 ? row_alignment - 1 : 0) +
                     static_cast<std::size_t>(kernel.lanes) *
                         (static_cast<std::size_t>(positions) + static_cast<std::size_t>(length) - 1);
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
        laned(kernel, high, low, length, bar_count, output, factor, weights, sum, buffer, positions);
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
