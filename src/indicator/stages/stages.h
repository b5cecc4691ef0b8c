// The pieces of the two stages that every path shares: the window weights,
// the narrowing, the first stage bar by bar, the window bar by bar, and the
// repair of a parallel lane.  The bottom layer: it includes nothing of the
// kernels or of arch/, and all but one piece are standard C++ here.  That
// one, the first stage over a range of bars (smooth_movement,
// scaled_movement), forms several bars' movement at once with the build's
// baseline op set, so each arch/ folder defines it
// (arch/x86/movement_sse2.cpp, arch/arm/movement_neon.cpp,
// arch/generic/movement_generic.cpp).
#ifndef QTV_STAGES_H
#define QTV_STAGES_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qtv {

// A full turn in radians as the indicator defines it: a degree-to-radian
// factor slightly below pi/180, times 360.  About 2.9e-11 relatively short of
// 2*pi; the window weights depend on that shortfall, so it is kept.
constexpr double angle_step = 0.017453292519444445 * 360.0;
static_assert(angle_step == 6.283185307, "angle step must be the double 6.283185307");

// weights[j - 1] = 1 - cos(angle_step * j / (length + 1)) for j = 1 .. length.
void hann_weights(std::int32_t length, double* weights);

// The weights added in tap order, starting from 0.0.
double weight_sum(const double* weights, std::int32_t length);

// narrow() of a value beyond the float range, or of a NaN.
float narrow_outside(double value);

// The movement's selection for one value: value where value > max(0,
// other), else +0.0; false where either is a NaN.  Its bits masked instead
// of a branch: real series turn up and down at random, and a mispredicted
// branch a bar costs more than the bar's arithmetic.  Both comparisons are
// taken and joined with a bitwise and: value > 0 and value > other is value
// > max(0, other) for every pair, zeros and NaNs included, where a floor
// max(0, other) chosen first compiled to a branch (a lane's repair, bar
// after bar, then took some 27 cycles a bar on a random walk).  (What this
// namespace holds has internal linkage: files built with instruction-set
// flags include this header too.)
namespace {
inline double selected_above(double value, double other) {
    const bool above = static_cast<bool>(static_cast<unsigned>(0.0 < value) & static_cast<unsigned>(other < value));
    std::uint64_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    pattern &= std::uint64_t{0} - static_cast<std::uint64_t>(above);
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

// Double to float, rounding to nearest; beyond the float range an infinity of
// the same sign, a NaN stays a NaN.  Defined for every input, unlike a plain
// conversion of an out-of-range value.  Inline for the values within the
// range, as the generic op set narrows every lane with it; the rest
// (narrow_outside) out of line.
inline float narrow(double value) {
    constexpr double largest = static_cast<double>(FLT_MAX);
    if (value <= largest && value >= -largest) return static_cast<float>(value);
    return narrow_outside(value);
}
}  // namespace

// The scaled movement of bar i alone (i >= 1): factor x (plus movement -
// minus movement), what every kernel's movement gives for that bar.
double scaled_bar(const float* high, const float* low, double factor, std::int32_t i);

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

// One output of the second stage, literally: narrow(sum_j weights[j] x
// newest[-j x stride] / weight_sum), the sum taken in tap order j = 0 ..
// length - 1 from 0.0.  The plain statement of what every window kernel
// computes, whatever its layout (stride: the doubles from one bar to the
// next).
float window_output(const double* newest, std::ptrdiff_t stride, const double* weights, std::int32_t length,
                    double weight_sum);

// Second stage on the whole smoothed series, bar by bar, for output bars
// begin .. end - 1 (length >= 1, smoothed[begin - length + 1] the first
// value read): output[i] = window_output(smoothed + i, 1, ...).
void window_scalar(const double* smoothed, const double* weights,
                   std::int32_t length, double weight_sum, std::int32_t begin,
                   std::int32_t end, float* output);

// The recurrence again from the exact `previous` over bars begin .. end - 1,
// whose smoothed values hold what a parallel lane computed from another
// start: bar by bar, until a value has the bits already there, from where
// the two agree for good (the same state and the same inputs give the same
// values).  Returns the number of values written.
std::int32_t repair_smoothed(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                             std::int32_t end, double* smoothed, std::ptrdiff_t stride);

}  // namespace qtv

#endif  // QTV_STAGES_H
