// The pieces every path shares: weights, narrowing, a bar's movement, the
// repair of a parallel lane and the plain bar-by-bar window.  (The first
// stage over a range of bars is the baseline op set's: arch/.)
#include <cfloat>
#include <cmath>
#include <cstring>

#include "stages/stages.h"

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

float narrow_outside(double value) {
    // Round-to-nearest sends everything from the midpoint between FLT_MAX and
    // 2^128 upwards to infinity, and everything below it to FLT_MAX.
    constexpr double overflow = 0x1.ffffffp127;
    if (value >= overflow) return INFINITY;
    if (value <= -overflow) return -INFINITY;
    constexpr double largest = static_cast<double>(FLT_MAX);
    if (value > largest) return FLT_MAX;
    if (value < -largest) return -FLT_MAX;
    return static_cast<float>(value);  // a NaN
}

double scaled_bar(const float* high, const float* low, double factor, std::int32_t i) {
    const double up = static_cast<double>(high[i]) - static_cast<double>(high[i - 1]);
    const double down = static_cast<double>(low[i - 1]) - static_cast<double>(low[i]);
    return factor * (selected_above(up, down) - selected_above(down, up));
}

std::int32_t repair_smoothed(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                             std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    const double decay = 1.0 - factor;
    std::int32_t written = 0;
    for (std::int32_t i = begin; i < end; ++i, smoothed += stride) {
        const double value = scaled_bar(high, low, factor, i) + decay * previous;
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
