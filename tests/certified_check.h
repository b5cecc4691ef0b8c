// The certified window's invariant on every output of a history: the
// kernel's approximation A and bound B (the instrumented kernel decides
// nothing) against the literal sum S, |A - S| <= B.  A bound a little too
// small would show in the final bits only once in millions of bars; this
// shows it at once.  For the suite and the fuzzer.
#ifndef QTV_TESTS_CERTIFIED_CHECK_H
#define QTV_TESTS_CERTIFIED_CHECK_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "certified.h"
#include "implementations.h"
#include "indicator.h"

namespace qtv_test {

struct certified_check {
    double largest_ratio = 0.0;  // of |A - S| / B
    std::int64_t outputs = 0;    // checked
    std::string violation;       // the first output where |A - S| > B
};

// Where the first implementation has a certified window and this CPU runs
// it; for 1 <= length < bar_count.
inline certified_check check_certified_bound(const float* high, const float* low, std::int32_t length,
                                             std::int32_t bar_count) {
    certified_check result;
    const std::vector<qtv::implementation> list = implementations();
    const qtv::implementation& i = list.front();
    if (i.window_certified == nullptr || !runs_here(i) || length < 1 || length >= bar_count) return result;
    std::vector<double> smoothed(static_cast<std::size_t>(bar_count), 0.0);
    qtv::smooth_movement(high, low, 1.0 / length, 0.0, 1, bar_count, smoothed.data() + 1, 1);
    std::vector<double> weights(static_cast<std::size_t>(length));
    qtv::hann_weights(length, weights.data());
    const double sum = qtv::weight_sum(weights.data(), length);
    // The whole history as one chunk of four lanes.
    const std::int32_t outputs = bar_count - length;
    const std::int32_t positions = outputs / 4 + (outputs % 4 != 0);
    const std::int32_t rows = positions + length - 1;
    std::vector<double> laid(static_cast<std::size_t>(4) * static_cast<std::size_t>(rows));
    for (std::int32_t lane = 0; lane < 4; ++lane) {
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int64_t bar = std::int64_t{lane} * positions + r + 1;
            laid[static_cast<std::size_t>(r) * 4 + static_cast<std::size_t>(lane)] =
                bar < bar_count ? smoothed[static_cast<std::size_t>(bar)] : 0.0;
        }
    }
    std::vector<double> space(qtv::certified_doubles(length));
    qtv::certified_window window{};
    if (!qtv::prepare_certified(weights.data(), length, sum, space.data(), window)) return result;
    std::vector<double> approximations(static_cast<std::size_t>(outputs)), bounds(static_cast<std::size_t>(outputs));
    window.approximations = approximations.data();
    window.bounds = bounds.data();
    std::vector<float> unused(static_cast<std::size_t>(outputs));
    i.window_certified(laid.data(), weights.data(), length, sum, positions, outputs, unused.data(), window);
    for (std::int32_t m = 0; m < outputs; ++m) {
        const std::int32_t bar = length + m;
        double literal = 0.0;
        for (std::int32_t j = 0; j < length; ++j) {
            literal = literal + weights[static_cast<std::size_t>(j)] * smoothed[static_cast<std::size_t>(bar - j)];
        }
        const double a = approximations[static_cast<std::size_t>(m)], b = bounds[static_cast<std::size_t>(m)];
        // Windows too large or not finite are never decided by the bound.
        if (!std::isfinite(literal) || !(b < window.relative * window.largest_sum)) continue;
        if (!(std::fabs(a - literal) <= b) && result.violation.empty()) {
            result.violation = "length " + std::to_string(length) + " bar " + std::to_string(bar) + ": |A - S| = " +
                               std::to_string(std::fabs(a - literal)) + " > B = " + std::to_string(b);
        }
        if (b > 0) result.largest_ratio = std::max(result.largest_ratio, std::fabs(a - literal) / b);
        ++result.outputs;
    }
    return result;
}

}  // namespace qtv_test

#endif  // QTV_TESTS_CERTIFIED_CHECK_H
