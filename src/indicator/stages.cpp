// The pieces every path shares: weights, narrowing, the first stage and the
// plain bar-by-bar window.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "indicator.h"

#if defined(QTV_X86)
#include <emmintrin.h>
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

// The scaled movement of bar i: factor x (plus movement - minus movement).
inline double scaled_bar(const float* high, const float* low, double factor, std::int32_t i) {
    const double up = static_cast<double>(high[i]) - static_cast<double>(high[i - 1]);
    const double down = static_cast<double>(low[i - 1]) - static_cast<double>(low[i]);
    // Ordered comparisons: a NaN move loses both.  The two conditions
    // exclude each other, so both selections are made without a branch.
    const double plus = value_or_zero((up > down) & (up > 0.0), up);
    const double minus = value_or_zero((down > up) & (down > 0.0), down);
    return factor * (plus - minus);
}

#if defined(QTV_X86)
// Bars i and i + 1 at once with SSE2 (ordered compares, so NaN moves select
// nothing): only the recurrence's multiply and add depend on the bar before.
inline __m128d scaled_pair(const float* high, const float* low, __m128d scale, std::int32_t i) {
    const auto two_prices = [](const float* prices) {
        // Two floats in one unaligned 64-bit load.
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prices))));
    };
    const __m128d zero = _mm_setzero_pd();
    const __m128d up = _mm_sub_pd(two_prices(high + i), two_prices(high + i - 1));
    const __m128d down = _mm_sub_pd(two_prices(low + i - 1), two_prices(low + i));
    const __m128d plus = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(down, up), _mm_cmplt_pd(zero, up)), up);
    const __m128d minus = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(up, down), _mm_cmplt_pd(zero, down)), down);
    return _mm_mul_pd(scale, _mm_sub_pd(plus, minus));
}
#endif

}  // namespace

double smooth_movement(const float* high, const float* low, double factor, double previous,
                       std::int32_t begin, std::int32_t end, double* smoothed,
                       std::ptrdiff_t stride) {
    const double decay = 1.0 - factor;
    std::int32_t i = begin;
#if defined(QTV_X86)
    const __m128d scale = _mm_set1_pd(factor);
    for (; end - i >= 2; i += 2) {
        const __m128d scaled = scaled_pair(high, low, scale, i);
        previous = _mm_cvtsd_f64(scaled) + decay * previous;
        smoothed[0] = previous;
        previous = _mm_cvtsd_f64(_mm_unpackhi_pd(scaled, scaled)) + decay * previous;
        smoothed[stride] = previous;
        smoothed += 2 * stride;
    }
#endif
    for (; i < end; ++i) {
        previous = scaled_bar(high, low, factor, i) + decay * previous;
        *smoothed = previous;
        smoothed += stride;
    }
    return previous;
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin,
                     std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    std::int32_t i = begin;
#if defined(QTV_X86)
    const __m128d scale = _mm_set1_pd(factor);
    for (; end - i >= 2; i += 2) {
        const __m128d pair = scaled_pair(high, low, scale, i);
        _mm_storel_pd(scaled, pair);
        _mm_storeh_pd(scaled + stride, pair);
        scaled += 2 * stride;
    }
#endif
    for (; i < end; ++i) {
        *scaled = scaled_bar(high, low, factor, i);
        scaled += stride;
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
