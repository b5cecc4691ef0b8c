// The properties the definition promises: closed forms at lengths 1 to 3,
// the signs of steady moves, exact zeros and pure decay, outputs that
// depend only on the bars up to them, repeatable calls.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cases.h"
#include "dispatch/plan.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"
#include "stages/stages.h"

namespace {

using namespace qtv_test;

// The smoothed movement of bar i alone, as the definition states it.
double movement(const series& s, std::size_t i) {
    const double up = static_cast<double>(s.high[i]) - static_cast<double>(s.high[i - 1]);
    const double down = static_cast<double>(s.low[i - 1]) - static_cast<double>(s.low[i]);
    if (up > down && up > 0.0) return up;
    if (down > up && down > 0.0) return -down;
    return 0.0;
}

std::vector<double> literal_smoothed(const series& s, std::int32_t length) {
    std::vector<double> smoothed(s.high.size(), 0.0);
    const double factor = 1.0 / length;
    for (std::size_t i = 1; i < smoothed.size(); ++i) {
        smoothed[i] = factor * movement(s, i) + (1.0 - factor) * smoothed[i - 1];
    }
    return smoothed;
}

std::vector<float> call(qtv_test::indicator_function function, const series& s, std::int32_t length) {
    std::vector<float> output = sentinel_filled(static_cast<std::int32_t>(s.high.size()));
    function(s.high.data(), s.low.data(), length, static_cast<std::int32_t>(s.high.size()), output.data());
    return output;
}

const qtv_test::indicator_function both[] = {qtv::reference, qtv::compute};

TEST(ClosedForm, LengthOneIsTheBarsMovement) {
    for (const kind k : {kind::random_walk, kind::zigzag, kind::outside, kind::huge, kind::with_nan}) {
        const series s = make_series(k, 200);
        for (const auto function : both) {
            const std::vector<float> output = call(function, s, 1);
            EXPECT_EQ(bits(output[0]), sentinel(0));
            for (std::size_t i = 1; i < s.high.size(); ++i) {
                ASSERT_EQ(bits(output[i]), bits(qtv::narrow(movement(s, i)))) << name(k) << " bar " << i;
            }
        }
    }
}

// Lengths 2 and 3 weigh the window about 1.5, 1.5 and 1, 2, 1; the weights
// are off by up to 2e-10, so the outputs agree to about that relative to the
// size of the terms (they may cancel), plus the narrowing's half unit.
TEST(ClosedForm, LengthsTwoAndThreeAreBinomialAverages) {
    const series s = make_series(kind::random_walk, 500);
    for (const auto function : both) {
        for (const std::int32_t length : {2, 3}) {
            const std::vector<double> smoothed = literal_smoothed(s, length);
            const std::vector<float> output = call(function, s, length);
            for (std::int32_t i = 0; i < length; ++i) EXPECT_EQ(bits(output[static_cast<std::size_t>(i)]), sentinel(i));
            for (std::size_t i = static_cast<std::size_t>(length); i < s.high.size(); ++i) {
                const double expected = length == 2
                                            ? (smoothed[i] + smoothed[i - 1]) / 2.0
                                            : (smoothed[i] + 2.0 * smoothed[i - 1] + smoothed[i - 2]) / 4.0;
                const double terms = length == 2
                                         ? std::fabs(smoothed[i]) + std::fabs(smoothed[i - 1])
                                         : std::fabs(smoothed[i]) + 2.0 * std::fabs(smoothed[i - 1]) + std::fabs(smoothed[i - 2]);
                const double tolerance = 1e-9 * terms + std::fabs(expected) * 0x1p-24;
                ASSERT_NEAR(static_cast<double>(output[i]), expected, tolerance) << "length " << length << " bar " << i;
            }
        }
    }
}

TEST(Properties, ConstantPricesGiveExactZero) {
    const series s = make_series(kind::constant, 120);
    for (const auto function : both) {
        for (const std::int32_t length : {1, 2, 14, 119}) {
            const std::vector<float> output = call(function, s, length);
            for (std::size_t i = static_cast<std::size_t>(length); i < s.high.size(); ++i) ASSERT_EQ(bits(output[i]), 0u);
        }
    }
}

TEST(Properties, RisingIsPositiveAndFallingNegative) {
    const series rising = make_series(kind::rising, 200);
    const series falling = make_series(kind::falling, 200);
    for (const auto function : both) {
        for (const std::int32_t length : {1, 5, 14, 60}) {
            const std::vector<float> up = call(function, rising, length);
            const std::vector<float> down = call(function, falling, length);
            for (std::size_t i = static_cast<std::size_t>(length); i < up.size(); ++i) {
                ASSERT_GT(up[i], 0.0f) << "length " << length << " bar " << i;
                ASSERT_LT(down[i], 0.0f) << "length " << length << " bar " << i;
            }
        }
    }
}

// A history whose moving bars are followed by ties (the upward move equals
// the downward move), inside bars (both moves negative) and NaN prices.
// Returns which bars have no movement, each after a bar that has some.
series decaying_history(std::vector<bool>& still) {
    series s;
    double high = 100.0, low = 99.0;
    const auto push = [&](double up, double down, bool no_movement) {
        high += up;
        low -= down;
        s.high.push_back(static_cast<float>(high));
        s.low.push_back(static_cast<float>(low));
        still.push_back(no_movement);
    };
    push(0, 0, false);
    for (int i = 0; i < 400; ++i) {
        push(1.25, -0.5, false);   // up bar
        push(0.25, 0.25, true);    // tie, widening
        push(-0.5, -0.25, true);   // inside
        push(-0.25, -0.25, true);  // tie, narrowing
        push(-0.5, 1.5, false);    // down bar
        push(-0.25, -0.75, true);  // inside
    }
    s.high[400] = NAN;  // bars 400 and 401 get no movement
    still[400] = still[401] = true;
    return s;
}

// Ties, inside bars and NaN prices contribute 0.0: the smoothed movement
// only decays by 1 - 1/length, on every first-stage path.
TEST(Properties, TiesAndInsideBarsOnlyDecay) {
    std::vector<bool> still;
    const series s = decaying_history(still);
    const auto bars = static_cast<std::int32_t>(s.high.size());
    for (const std::int32_t length : {2, 3, 14}) {
        const double factor = 1.0 / length;
        const double decay = 1.0 - factor;
        // The fused stage, and each implementation's scaled movement run
        // through the recurrence.
        std::vector<std::vector<double>> paths(1, std::vector<double>(static_cast<std::size_t>(bars), 0.0));
        qtv::smooth_movement(s.high.data(), s.low.data(), factor, 0.0, 1, bars, paths[0].data() + 1, 1);
        std::vector<qtv::movement_stage> stages = {qtv::scaled_movement};
        for (const qtv::implementation& i : implementations()) {
            if (i.movement != nullptr && runs_here(i)) stages.push_back(i.movement);
        }
        for (const qtv::movement_stage stage : stages) {
            std::vector<double> smoothed(static_cast<std::size_t>(bars), 0.0);
            stage(s.high.data(), s.low.data(), factor, 1, bars, smoothed.data() + 1, 1);
            for (std::size_t i = 1; i < smoothed.size(); ++i) smoothed[i] = smoothed[i] + decay * smoothed[i - 1];
            paths.push_back(smoothed);
        }
        for (const std::vector<double>& smoothed : paths) {
            int decays = 0;
            for (std::size_t i = 1; i < smoothed.size(); ++i) {
                if (!still[i]) continue;
                ASSERT_NE(smoothed[i - 1], 0.0) << "bar " << i;
                ASSERT_EQ(smoothed[i], decay * smoothed[i - 1]) << "length " << length << " bar " << i;
                ++decays;
            }
            EXPECT_GT(decays, 1500);
        }
    }
    // At length 1 nothing is smoothed: those bars' outputs are exactly 0.0.
    for (const auto function : both) {
        const std::vector<float> output = call(function, s, 1);
        for (std::size_t i = 1; i < s.high.size(); ++i) {
            if (still[i]) ASSERT_EQ(bits(output[i]), 0u) << "bar " << i;
            else ASSERT_NE(output[i], 0.0f) << "bar " << i;
        }
    }
}

TEST(Properties, NonPositiveLengthWritesZeroFromBarOne) {
    const series s = make_series(kind::wild, 50);
    for (const auto function : both) {
        for (const std::int32_t length : {0, -1, -49, INT_MIN}) {
            const std::vector<float> output = call(function, s, length);
            EXPECT_EQ(bits(output[0]), sentinel(0));
            for (std::size_t i = 1; i < output.size(); ++i) ASSERT_EQ(bits(output[i]), 0u) << "length " << length;
        }
    }
}

// Each output depends only on the bars up to it, though how a history is
// cut into chunks and lanes depends on its length: prefixes that end just
// before, at and after every lane and chunk end of the first chunks give
// the whole history's values, with every implementation.
TEST(Properties, AppendingBarsReproducesEveryEarlierOutput) {
    constexpr std::int32_t total = 40000;
    for (const kind k : {kind::zigzag, kind::random_walk, kind::with_infinity}) {
        const series whole = make_series(k, total);
        for (const std::int32_t length : {1, 14, 100}) {
            const std::vector<float> reference = call(qtv::reference, whole, length);
            for (const qtv::implementation& i : implementations()) {
                if (!runs_here(i)) continue;
                const auto with = [&i](const float* h, const float* l, std::int32_t n, std::int32_t c, float* o) {
                    qtv::compute_with(i, h, l, n, c, o);
                };
                std::vector<float> full = sentinel_filled(total);
                with(whole.high.data(), whole.low.data(), length, total, full.data());
                std::string difference;
                ASSERT_TRUE(same_bits(reference, full, &difference)) << i.name << ": " << difference;
                const qtv::plan p = qtv::plan_call(&i, whole.high.data(), whole.low.data(), length, total, full.data());
                std::vector<std::int32_t> counts = {length + 1, length + 2};
                for (std::int64_t chunk = 0; chunk < 3; ++chunk) {
                    for (std::int32_t lane = 1; lane <= p.implementation.lanes; ++lane) {
                        const std::int64_t end = length + (chunk * p.implementation.lanes + lane) * std::int64_t{p.run};
                        for (const std::int64_t count : {end - 1, end, end + 1}) {
                            if (count > length && count < total) counts.push_back(static_cast<std::int32_t>(count));
                        }
                    }
                }
                for (const std::int32_t count : counts) {
                    std::vector<float> part = sentinel_filled(count);
                    with(whole.high.data(), whole.low.data(), length, count, part.data());
                    for (std::size_t b = 0; b < part.size(); ++b) {
                        ASSERT_EQ(bits(part[b]), bits(full[b]))
                            << name(k) << " " << i.name << " length " << length << " bars " << count << " bar " << b;
                    }
                }
            }
        }
    }
}

TEST(Properties, RepeatCallsGiveIdenticalOutput) {
    const series s = make_series(kind::zigzag, 300);
    const std::vector<float> first = call(qtv::compute, s, 14);
    (void)call(qtv::compute, make_series(kind::wild, 300), 7);  // anything in between
    std::string difference;
    EXPECT_TRUE(same_bits(first, call(qtv::compute, s, 14), &difference)) << difference;
}

}  // namespace
