// The pieces every path shares: weights, narrowing, the first stage and the
// portable window kernel.
#include <cfloat>
#include <cmath>

#include "indicator.h"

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
    constexpr double largest = FLT_MAX;
    if (value > largest) return FLT_MAX;
    if (value < -largest) return -FLT_MAX;
    return static_cast<float>(value);
}

void smooth_movement(const float* high, const float* low, double factor,
                     std::int32_t begin, std::int32_t end, double* smoothed) {
    const double decay = 1.0 - factor;
    double previous = smoothed[begin - 1];
    for (std::int32_t i = begin; i < end; ++i) {
        const double up = static_cast<double>(high[i]) - static_cast<double>(high[i - 1]);
        const double down = static_cast<double>(low[i - 1]) - static_cast<double>(low[i]);
        // Ordered comparisons: a NaN move loses both.  The two conditions
        // exclude each other, so both selections can be made without a branch.
        const double plus = (up > down && up > 0.0) ? up : 0.0;
        const double minus = (down > up && down > 0.0) ? down : 0.0;
        previous = factor * (plus - minus) + decay * previous;
        smoothed[i] = previous;
    }
}

void window_scalar(const double* smoothed, const double* weights,
                   std::int32_t length, double weight_sum, std::int32_t begin,
                   std::int32_t end, float* output) {
    for (std::int32_t i = begin; i < end; ++i) {
        const double* newest = smoothed + i;
        double weighted_sum = 0.0;
        for (std::int32_t j = 0; j < length; ++j) {
            weighted_sum = weighted_sum + weights[j] * newest[-j];
        }
        output[i] = narrow(weighted_sum / weight_sum);
    }
}

}  // namespace qtv
