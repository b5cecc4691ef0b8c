// The whole call: argument edges, the one scratch block, the choice of path.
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
// divide and overflow by default).  The indicator is defined for IEEE
// round-to-nearest with every exception masked, so the call runs in that
// environment and gives the host's back on return.
class default_fp_environment {
public:
    default_fp_environment() : host_(_mm_getcsr()) { _mm_setcsr(all_masked_round_to_nearest); }
    ~default_fp_environment() { _mm_setcsr(host_); }
    default_fp_environment(const default_fp_environment&) = delete;
    default_fp_environment& operator=(const default_fp_environment&) = delete;

private:
    static constexpr unsigned int all_masked_round_to_nearest = 0x1F80;
    unsigned int host_;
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

// Both stages for 1 <= length < bar_count.  Kept out of line so that no
// floating-point operation is scheduled outside the environment set above.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void run(window_kernel window, const float* high, const float* low, std::int32_t length,
         std::int32_t bar_count, float* output) {
    // Weights and smoothed series share the call's one block.  On a 32-bit
    // target the size may not be representable; then nothing is written.
    const std::size_t doubles = static_cast<std::size_t>(length) + static_cast<std::size_t>(bar_count);
    if (doubles > SIZE_MAX / sizeof(double)) return;
    double* block = static_cast<double*>(std::malloc(doubles * sizeof(double)));
    if (block == nullptr) return;
    double* weights = block;
    double* smoothed = block + length;

    // Computed once per call: they depend on length and the tap only.  For
    // length >= 1 the middle taps weigh about 2, so the sum is positive and
    // every output bar takes weighted sum / weight sum.
    hann_weights(length, weights);
    const double sum = weight_sum(weights, length);
    const double factor = 1.0 / static_cast<double>(length);
    smoothed[0] = 0.0;

    if (overlaps(output, high, bar_count) || overlaps(output, low, bar_count)) {
        // output shares storage with the prices: bar i + 1 may read what bar
        // i wrote, so the bars go strictly one after the other.
        for (std::int32_t i = 1; i < bar_count; ++i) {
            smooth_movement(high, low, factor, i, i + 1, smoothed);
            if (i >= length) window_scalar(smoothed, weights, length, sum, i, i + 1, output);
        }
    } else {
        smooth_movement(high, low, factor, 1, bar_count, smoothed);
        window(smoothed, weights, length, sum, length, bar_count, output);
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

void compute_with(window_kernel window, const float* high, const float* low, std::int32_t length,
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
    run(window, high, low, length, bar_count, output);
}

}  // namespace qtv
