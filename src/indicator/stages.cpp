// The pieces every path shares: weights, narrowing, the first stage and the
// portable window kernel.
#include <cfloat>
#include <cmath>
#include <cstring>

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

namespace {

// value where keep holds, else +0.0, by masking its bits.  Real series turn
// up and down at random; a mispredicted branch per bar would cost three
// times the bar's arithmetic (measured: 28 against 9 cycles a bar).
inline double value_or_zero(bool keep, double value) {
    std::uint64_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    pattern &= std::uint64_t{0} - static_cast<std::uint64_t>(keep);
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

}  // namespace

void smooth_movement(const float* high, const float* low, double factor,
                     std::int32_t begin, std::int32_t end, double* smoothed) {
    const double decay = 1.0 - factor;
    double previous = smoothed[begin - 1];
    // Each price is widened once and carried to the next bar.
    double previous_high = static_cast<double>(high[begin - 1]);
    double previous_low = static_cast<double>(low[begin - 1]);
    for (std::int32_t i = begin; i < end; ++i) {
        const double this_high = static_cast<double>(high[i]);
        const double this_low = static_cast<double>(low[i]);
        const double up = this_high - previous_high;
        const double down = previous_low - this_low;
        previous_high = this_high;
        previous_low = this_low;
        // Ordered comparisons: a NaN move loses both.  The two conditions
        // exclude each other, so both selections are made without a branch.
        const double plus = value_or_zero((up > down) & (up > 0.0), up);
        const double minus = value_or_zero((down > up) & (down > 0.0), down);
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
