// The pieces every path shares: weights, narrowing, the first stage and the
// plain bar-by-bar window.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "indicator.h"
#include "movement.h"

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

#if defined(QTV_X86)
namespace {

// Two bars at a time with SSE2, the baseline of every x86 build.
struct sse2_bars {
    using vector = __m128d;
    static constexpr std::int32_t bars = 2;
    static vector widen(const float* prices) {
        // Two floats in one unaligned 64-bit load.
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prices))));
    }
    static vector broadcast(double value) { return _mm_set1_pd(value); }
    static vector zero() { return _mm_setzero_pd(); }
    static vector subtract(vector a, vector b) { return _mm_sub_pd(a, b); }
    static vector multiply(vector a, vector b) { return _mm_mul_pd(a, b); }
    static vector where_above(vector value, vector other) {
        return _mm_and_pd(_mm_cmplt_pd(_mm_max_pd(_mm_setzero_pd(), other), value), value);
    }
    static void store(double* values, vector v) { _mm_storeu_pd(values, v); }
};

}  // namespace
using baseline_bars = sse2_bars;
#else
using baseline_bars = scalar_bars;
#endif

double smooth_movement(const float* high, const float* low, double factor, double previous,
                       std::int32_t begin, std::int32_t end, double* smoothed,
                       std::ptrdiff_t stride) {
    return smooth_movement_of<baseline_bars>(high, low, factor, previous, begin, end, smoothed, stride);
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin,
                     std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<baseline_bars>(high, low, factor, begin, end, scaled, stride);
}

std::int32_t repair_smoothed(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                             std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    const double decay = 1.0 - factor;
    std::int32_t written = 0;
    for (std::int32_t i = begin; i < end; ++i, smoothed += stride) {
        const double value = scaled_bars<scalar_bars>(high, low, factor, i) + decay * previous;
        // Bits, not values: a NaN state meets a NaN state.
        if (std::memcmp(&value, smoothed, sizeof value) == 0) break;
        *smoothed = value;
        previous = value;
        ++written;
    }
    return written;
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
