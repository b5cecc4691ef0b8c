// The pieces every path shares: weights, narrowing, the first stage and the
// plain bar-by-bar window.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "stages/stages.h"

#include "kernels/movement.h"

#if defined(QTV_ARCH_X86)
// SSE2 is the baseline of every x86 build ...
#include "arch/x86/sse2.h"
#elif defined(QTV_ARCH_AARCH64)
// ... and NEON of every 64-bit Arm one.
#include "arch/arm/neon.h"
#endif

namespace qtv {

void hann_weights(std::int32_t length, double* weights) {
    // length + 1 in double: exact for every 32-bit length.
    const double denominator = static_cast<double>(length) + 1.0;
    for (std::int32_t j = 1; j <= length; ++j) {
        weights[j - 1] = 1.0 - std::cos((angle_step * static_cast<double>(j)) / denominator);
    }
}

double weight_sum(const double* weights, std::int32_t length) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < length; ++j) sum = sum + weights[j];
    return sum;
}

float narrow(double value) {
    // Round-to-nearest sends everything from the midpoint between FLT_MAX and
    // 2^128 upwards to infinity, and everything below it to FLT_MAX.
    constexpr double overflow = 0x1.ffffffp127;
    if (value >= overflow) return INFINITY;
    if (value <= -overflow) return -INFINITY;
    constexpr double largest = static_cast<double>(FLT_MAX);
    if (value > largest) return FLT_MAX;
    if (value < -largest) return -FLT_MAX;
    return static_cast<float>(value);
}

namespace {
#if defined(QTV_ARCH_X86)
using baseline_ops = sse2;
#elif defined(QTV_ARCH_AARCH64)
using baseline_ops = neon;
#else
using baseline_ops = scalar_ops;
#endif
}  // namespace

double smooth_movement(const float* high, const float* low, double factor, double previous,
                       std::int32_t begin, std::int32_t end, double* smoothed,
                       std::ptrdiff_t stride) {
    return smooth_movement_of<baseline_ops>(high, low, factor, previous, begin, end, smoothed, stride);
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin,
                     std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<baseline_ops>(high, low, factor, begin, end, scaled, stride);
}

std::int32_t repair_smoothed(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                             std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    const double decay = 1.0 - factor;
    std::int32_t written = 0;
    for (std::int32_t i = begin; i < end; ++i, smoothed += stride) {
        const double value = scaled_bars<scalar_ops>(high, low, factor, i) + decay * previous;
        // Bits, not values: a NaN state meets a NaN state.
        if (std::memcmp(&value, smoothed, sizeof value) == 0) break;
        *smoothed = value;
        previous = value;
        ++written;
    }
    return written;
}

float window_output(const double* newest, std::ptrdiff_t stride, const double* weights, std::int32_t length,
                    double weight_sum) {
    double weighted_sum = 0.0;
    for (std::int32_t j = 0; j < length; ++j) {
        weighted_sum = weighted_sum + weights[j] * newest[-j * stride];
    }
    return narrow(weighted_sum / weight_sum);
}

void window_scalar(const double* smoothed, const double* weights,
                   std::int32_t length, double weight_sum, std::int32_t begin,
                   std::int32_t end, float* output) {
    for (std::int32_t i = begin; i < end; ++i) output[i] = window_output(smoothed + i, 1, weights, length, weight_sum);
}

}  // namespace qtv
