// The plain window over the first stage's smoothed series against the
// reference, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_suites.h"
#include "reference/reference.h"
#include "stages/stages.h"

namespace {

using namespace qtv_test;

// The smoothed series of a history, bar 0 included, from the first stage.
std::vector<double> smoothed_series(const series& prices, std::int32_t length, std::int32_t bar_count) {
    std::vector<double> smoothed(static_cast<std::size_t>(bar_count), 0.0);
    qtv::smooth_movement(prices.high.data(), prices.low.data(), 1.0 / length, 0.0, 1, bar_count, smoothed.data() + 1, 1);
    return smoothed;
}
TEST_P(WindowCases, WindowScalarMatchesReference) {
    const test_case c = GetParam();
    const series prices = make_series(c.k, c.bar_count + slack);
    const std::vector<double> smoothed = smoothed_series(prices, c.length, c.bar_count);
    std::vector<double> weights(static_cast<std::size_t>(c.length));
    qtv::hann_weights(c.length, weights.data());
    std::vector<float> actual = sentinel_filled(c.bar_count + slack);
    qtv::window_scalar(smoothed.data(), weights.data(), c.length, qtv::weight_sum(weights.data(), c.length),
                       c.length, c.bar_count, actual.data());
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

}  // namespace
