// Doubles narrowed to float: the conversion itself, and the window
// kernels' product by the weight sum's reciprocal where it must give the
// division's bits.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "implementations.h"
#include "series.h"
#include "stages/stages.h"

namespace {

using namespace qtv_test;

TEST(Narrow, RoundsToNearestAndSaturatesToInfinity) {
    const double largest = FLT_MAX;
    const double midpoint = 0x1.ffffffp127;  // halfway from FLT_MAX to 2^128
    const struct {
        double value;
        float expected;
    } cases[] = {
        {0.0, 0.0f},
        {-0.0, -0.0f},
        {1.0, 1.0f},
        {0.1, 0.1f},
        {1.0 + 0x1p-24, 1.0f},                   // tie: to even
        {1.0 + 0x1p-24 + 0x1p-52, 1.0f + 0x1p-23f},  // just above the tie
        {largest, FLT_MAX},
        {-largest, -FLT_MAX},
        {std::nextafter(midpoint, 0.0), FLT_MAX},
        {midpoint, INFINITY},  // the tie goes to the even neighbour, 2^128
        {-midpoint, -INFINITY},
        {1e300, INFINITY},
        {-1e300, -INFINITY},
        {INFINITY, INFINITY},
        {-INFINITY, -INFINITY},
        {0x1p-149, 0x1p-149f},  // smallest subnormal
        {0x1p-150, 0.0f},       // tie: to even, zero
        {0x1.8p-150, 0x1p-149f},
        {-0x1p-151, -0.0f},
        {1e-300, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bits(qtv::narrow(c.value)), bits(c.expected)) << c.value;
    }
    EXPECT_TRUE(std::isnan(qtv::narrow(NAN)));
}

// The window kernels narrow a tile by the weight sum's reciprocal where
// that provably gives the division's bits.  Here every lane's weighted
// sums are made to fall within a few doubles of the midpoints between
// floats (where the product and the quotient often round to different
// floats), and of the ends of the range the test allows: subnormal
// floats, 2^127 and overflow.  Rows hold x at even rows and 0 at odd ones,
// so that each output's sum is one weight times x.
TEST(Narrow, WindowKernelsNearFloatMidpointsAndRangeEnds) {
    for (const qtv::implementation& i : implementations()) {
        if (!runs_here(i)) continue;
        for (const std::int32_t length : {2, 5}) {
            std::vector<double> weights(static_cast<std::size_t>(length));
            qtv::hann_weights(length, weights.data());
            const double sum = qtv::weight_sum(weights.data(), length);
            // Targets: float midpoints over many binades, and values about
            // the range ends, each moved by -12 .. 12 doubles.
            std::vector<double> targets;
            for (int e = -130; e <= 127; e += 3) {
                const double f = std::ldexp(1.0 + 0x1p-23 * ((e * 7919) % 8388608), e);
                targets.push_back(f + std::ldexp(1.0, e - 24));
                targets.push_back(-(f + std::ldexp(1.0, e - 24)));
            }
            for (const double end : {0x1p-126, 0x1p-127, 0x1p-149, 0x1p-150, 0x1p127, 0x1.ffffffp127, 0x1p128}) {
                targets.push_back(end);
                targets.push_back(-end);
            }
            std::vector<double> values;
            for (const double t : targets) {
                double x = t * sum / weights[0];
                for (int k = 0; k < 12; ++k) x = std::nextafter(x, 0.0);
                for (int k = 0; k < 25; ++k, x = std::nextafter(x, 2 * x)) values.push_back(x);
            }
            const std::int32_t lanes = i.lanes;
            const std::int32_t run = 84;
            const std::int32_t total_rows = run + length - 1;
            std::vector<double> storage(static_cast<std::size_t>(lanes * total_rows + 4));
            double* rows = storage.data();
            while (reinterpret_cast<std::uintptr_t>(rows) % 32 != 0) ++rows;
            std::size_t next = 0;
            std::int32_t checked = 0;
            while (next < values.size()) {
                for (std::int32_t r = 0; r < total_rows; ++r) {
                    for (std::int32_t l = 0; l < lanes; ++l) {
                        rows[r * lanes + l] = r % 2 == 0 ? values[next++ % values.size()] : 0.0;
                    }
                }
                std::vector<float> output(static_cast<std::size_t>(lanes * run));
                i.window({rows, weights.data(), sum, length, run, lanes * run, output.data(), run});
                for (std::int32_t l = 0; l < lanes; ++l) {
                    // The lane's column, and the plain window over it.
                    std::vector<double> column(static_cast<std::size_t>(total_rows));
                    for (std::int32_t r = 0; r < total_rows; ++r) column[static_cast<std::size_t>(r)] = rows[r * lanes + l];
                    std::vector<float> expected(static_cast<std::size_t>(total_rows));
                    qtv::window_scalar(column.data(), weights.data(), length, sum, length - 1, total_rows, expected.data());
                    for (std::int32_t m = 0; m < run; ++m) {
                        ASSERT_EQ(bits(output[static_cast<std::size_t>(l * run + m)]),
                                  bits(expected[static_cast<std::size_t>(m + length - 1)]))
                            << i.name << " length " << length << " output " << m << " of lane " << l << ", newest row "
                            << column[static_cast<std::size_t>(m + length - 1)];
                        ++checked;
                    }
                }
            }
            EXPECT_GT(checked, 0);
        }
    }
}

}  // namespace
