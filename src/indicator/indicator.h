// The indicator computation: plain functions over raw arrays.
//
// compute() is what the exported QTV forwards to.  The pieces below it are
// declared here so that the tests, the benchmarks and the fuzzer can call each
// stage and each instruction-set kernel directly.
#ifndef QTV_INDICATOR_H
#define QTV_INDICATOR_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define QTV_X86 1
#endif

namespace qtv {

// The whole call: same arguments, same contract as QTV.
void compute(const float* high, const float* low, std::int32_t length,
             std::int32_t bar_count, float* output);

// A full turn in radians as the indicator defines it: a degree-to-radian
// factor slightly below pi/180, times 360.  About 2.9e-11 relatively short of
// 2*pi; the window weights depend on that shortfall, so it is kept.
constexpr double angle_step = 0.017453292519444445 * 360.0;
static_assert(angle_step == 6.283185307, "angle step must be the double 6.283185307");

// weights[j - 1] = 1 - cos(angle_step * j / (length + 1)) for j = 1 .. length.
void hann_weights(std::int32_t length, double* weights);

// The weights added in tap order, starting from 0.0.
double weight_sum(const double* weights, std::int32_t length);

// Double to float, rounding to nearest; beyond the float range an infinity of
// the same sign, a NaN stays a NaN.  Defined for every input, unlike a plain
// conversion of an out-of-range value.
float narrow(double value);

// First stage for bars begin .. end - 1 (begin >= 1): the signed directional
// movement of each bar, smoothed with the given factor, starting from
// `previous` (the smoothed movement of bar begin - 1).  Bar begin + k goes to
// smoothed[k * stride]; returns the last bar's value.  Reads the prices of
// bars begin - 1 .. end - 1.
double smooth_movement(const float* high, const float* low, double factor, double previous,
                       std::int32_t begin, std::int32_t end, double* smoothed,
                       std::ptrdiff_t stride);

// The first stage without its recurrence: factor x (plus movement - minus
// movement) of bars begin .. end - 1, bar begin + k to scaled[k * stride].
// smooth_movement's value for a bar is this plus (1 - factor) times the
// value of the bar before.
void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin,
                     std::int32_t end, double* scaled, std::ptrdiff_t stride);

// The first stage's recurrence over values laid out by scaled_movement,
// taken a few bars at a time: a window kernel advances it between its tap
// groups, so that the recurrence's latency (a dependent multiply and add per
// bar) hides under the window's arithmetic instead of adding to it.  The
// values are lane columns of `run` rows, `stride` doubles apart; `next`
// starts at the first bar of the first lane, and each value is replaced by
// value + decay x previous, bar after bar.
struct smoothing {
    double* next;
    std::ptrdiff_t stride;
    std::int32_t run;
    std::int32_t left_in_lane;
    std::int32_t remaining;  // bars still to smooth
    double decay;
    double previous;

    void advance(std::int32_t bars) {
        if (bars > remaining) bars = remaining;
        remaining -= bars;
        double value = previous;
        double* at = next;
        for (; bars > 0; --bars) {
            value = *at + decay * value;
            *at = value;
            at += stride;
            if (--left_in_lane == 0) {
                // The first row of the next lane's column.
                at += 1 - std::ptrdiff_t{run} * stride;
                left_in_lane = run;
            }
        }
        previous = value;
        next = at;
    }
};

// Second stage on the whole smoothed series, bar by bar, for output bars
// begin .. end - 1 (begin >= length >= 1): output[i] = narrow(sum_j
// weights[j] * smoothed[i - j] / weight_sum), the sum taken in tap order
// j = 0 .. length - 1 from 0.0.  The plain statement of what every kernel
// below computes.
void window_scalar(const double* smoothed, const double* weights,
                   std::int32_t length, double weight_sum, std::int32_t begin,
                   std::int32_t end, float* output);

// Window kernels over the laned layout of window_blocks.h: `lanes` runs of
// `positions` output bars side by side, row r of lane l at
// buffer[r * lanes + l], rows 0 .. positions + length - 2.  Output m of lane
// l goes to output[l * positions + m] when that index is below `outputs`.
// Every kernel gives window_scalar's bits.  A kernel given `smoothing`
// completes it before returning (null for none).
using lane_window = void (*)(const double* buffer, const double* weights, std::int32_t length,
                             double weight_sum, std::int32_t positions, std::int32_t outputs,
                             float* output, smoothing* next);

// The scaled movement of a kernel's instruction set, where it is cheap
// enough against the recurrence it lets the window hide (as scaled_movement).
using lane_movement = void (*)(const float* high, const float* low, double factor, std::int32_t begin,
                               std::int32_t end, double* scaled, std::ptrdiff_t stride);

struct window_kernel {
    lane_window window;
    std::int32_t lanes;
    lane_movement movement;  // null: the two stages take turns
};

void window_portable(const double* buffer, const double* weights, std::int32_t length,
                     double weight_sum, std::int32_t positions, std::int32_t outputs,
                     float* output, smoothing* next);
constexpr window_kernel portable_kernel{window_portable, 1, nullptr};

#if defined(QTV_X86)
// SSE2 is the baseline on x86 (the 32-bit build requires it); AVX2 only where
// cpu_supports_avx2() says so.
void window_sse2(const double* buffer, const double* weights, std::int32_t length,
                 double weight_sum, std::int32_t positions, std::int32_t outputs, float* output,
                 smoothing* next);
void window_avx2(const double* buffer, const double* weights, std::int32_t length,
                 double weight_sum, std::int32_t positions, std::int32_t outputs, float* output,
                 smoothing* next);
void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride);
// SSE2's scaled movement costs about what the recurrence does, so its kernel
// runs the stages in turn.
constexpr window_kernel sse2_kernel{window_sse2, 2, nullptr};
constexpr window_kernel avx2_kernel{window_avx2, 4, scaled_movement_avx2};

// The CPU has AVX2 and the operating system saves the AVX registers.
bool cpu_supports_avx2();
#endif

// The fastest kernel this CPU runs for a call with the given amount of window
// work (output bars x taps).
window_kernel select_window_kernel(std::int64_t work);

// The whole call with a given window kernel (the benchmarks and the tests
// hold each kernel to the whole contract this way).
void compute_with(window_kernel kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output);

}  // namespace qtv

#endif  // QTV_INDICATOR_H
