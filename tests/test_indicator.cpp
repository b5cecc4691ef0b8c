// The computation against the literal reference, bit for bit, and the
// properties the definition promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <tuple>
#include <vector>

#include "indicator.h"
#include "reference.h"
#include "kernels.h"
#include "lanes.h"
#include "series.h"

#if (defined(__SSE2__) || defined(_M_X64)) && defined(__GNUC__)
#include <xmmintrin.h>
#define QTV_TEST_MXCSR 1
#endif

namespace {

using namespace qtv_test;

void expect_untouched_outside_outputs(const test_case& c, const std::vector<float>& output) {
    const std::int32_t first = first_output(c);
    const std::int32_t end = end_output(c);
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        if (index >= first && index < end) continue;
        ASSERT_EQ(bits(output[i]), sentinel(index)) << "element " << i << " was written";
    }
}

class CaseTable : public ::testing::TestWithParam<test_case> {};

TEST_P(CaseTable, ComputeMatchesReferenceBitForBit) {
    const test_case c = GetParam();
    const std::vector<float> expected = run(qtv::reference, c);
    const std::vector<float> actual = run(qtv::compute, c);
    std::string difference;
    EXPECT_TRUE(same_bits(expected, actual, &difference)) << difference;
    expect_untouched_outside_outputs(c, actual);
}

TEST_P(CaseTable, ReferenceWritesExactlyTheOutputBars) {
    const test_case c = GetParam();
    const std::vector<float> output = run(qtv::reference, c);
    expect_untouched_outside_outputs(c, output);
    for (std::int32_t i = first_output(c); i < end_output(c); ++i) {
        ASSERT_NE(bits(output[static_cast<std::size_t>(i)]), sentinel(i)) << "bar " << i << " not written";
    }
}

class WindowCases : public ::testing::TestWithParam<test_case> {};

TEST_P(WindowCases, WindowScalarMatchesReference) {
    const test_case c = GetParam();
    const series prices = make_series(c.k, c.bar_count + slack);
    const std::vector<double> smoothed = smoothed_series(prices.high.data(), prices.low.data(), c.length, c.bar_count);
    std::vector<double> weights(static_cast<std::size_t>(c.length));
    qtv::hann_weights(c.length, weights.data());
    std::vector<float> actual = sentinel_filled(c.bar_count + slack);
    qtv::window_scalar(smoothed.data(), weights.data(), c.length, qtv::weight_sum(weights.data(), c.length),
                       c.length, c.bar_count, actual.data());
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

using kernel = named_kernel;

std::string kernel_case_name(const ::testing::TestParamInfo<std::tuple<kernel, test_case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + case_name(std::get<1>(info.param));
}

// Each window kernel called directly on a correctly laid out smoothed
// series, so a difference is the kernel's alone.
class WindowKernels : public ::testing::TestWithParam<std::tuple<kernel, test_case>> {};

TEST_P(WindowKernels, MatchReferenceBitForBit) {
    const kernel k = std::get<0>(GetParam());
    const test_case c = std::get<1>(GetParam());
    if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
    const series prices = make_series(c.k, c.bar_count + slack);
    const laned_series laid = lay_out(smoothed_series(prices.high.data(), prices.low.data(), c.length, c.bar_count),
                                      c.length, k.kernel.lanes);
    std::vector<double> weights(static_cast<std::size_t>(c.length));
    qtv::hann_weights(c.length, weights.data());
    std::vector<float> actual = sentinel_filled(c.bar_count + slack);
    k.kernel.window(laid.buffer.data(), weights.data(), c.length, qtv::weight_sum(weights.data(), c.length),
                    laid.positions, laid.outputs, actual.data() + c.length, nullptr);
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, WindowKernels,
                         ::testing::Combine(::testing::ValuesIn(kernels()), ::testing::ValuesIn(window_cases())),
                         kernel_case_name);

// The whole call with each kernel in place of the dispatcher's choice.
class CallWithKernel : public ::testing::TestWithParam<std::tuple<kernel, test_case>> {};

TEST_P(CallWithKernel, MatchesReferenceBitForBit) {
    const kernel k = std::get<0>(GetParam());
    const test_case c = std::get<1>(GetParam());
    if (!k.supported()) GTEST_SKIP() << k.name << " is not supported by this CPU";
    const std::int32_t storage = std::max(c.bar_count, 0) + slack;
    const series prices = make_series(c.k, storage);
    std::vector<float> actual = sentinel_filled(storage);
    qtv::compute_with(k.kernel, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, CallWithKernel,
                         ::testing::Combine(::testing::ValuesIn(kernels()), ::testing::ValuesIn(case_table())),
                         kernel_case_name);

#if defined(QTV_X86)
TEST(Dispatch, BaselineForSmallWorkAndAvx2WhereSupported) {
    EXPECT_EQ(qtv::select_window_kernel(0).window, qtv::window_sse2);
    EXPECT_EQ(qtv::select_window_kernel(100).window, qtv::window_sse2);
    const qtv::window_kernel large = qtv::select_window_kernel(std::int64_t{1} << 30);
    EXPECT_EQ(large.window, qtv::cpu_supports_avx2() ? qtv::window_avx2 : qtv::window_sse2);
    EXPECT_EQ(large.lanes, qtv::cpu_supports_avx2() ? 4 : 2);
}
#endif

std::string param_name(const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); }

INSTANTIATE_TEST_SUITE_P(All, CaseTable, ::testing::ValuesIn(case_table()), param_name);
INSTANTIATE_TEST_SUITE_P(All, WindowCases, ::testing::ValuesIn(window_cases()), param_name);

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

TEST(Properties, TiesAndInsideBarsOnlyDecay) {
    // After one upward bar, every tie or inside bar multiplies the smoothed
    // movement by 1 - 1/length: with length 1 the movement is exactly 0.0.
    for (const kind k : {kind::ties, kind::inside}) {
        series s = make_series(k, 60);
        for (const auto function : both) {
            const std::vector<float> output = call(function, s, 1);
            for (std::size_t i = 1; i < s.high.size(); ++i) {
                if (movement(s, i) == 0.0) ASSERT_EQ(bits(output[i]), 0u) << name(k) << " bar " << i;
            }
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

TEST(Properties, AppendingBarsReproducesEveryEarlierOutput) {
    for (const kind k : {kind::zigzag, kind::random_walk, kind::with_infinity}) {
        const series whole = make_series(k, 400);
        for (const std::int32_t length : {1, 3, 14, 100}) {
            const std::vector<float> full = call(qtv::compute, whole, length);
            for (const std::int32_t count : {length + 1, 150, 257, 399}) {
                series prefix = whole;
                prefix.high.resize(static_cast<std::size_t>(count));
                prefix.low.resize(static_cast<std::size_t>(count));
                const std::vector<float> part = call(qtv::compute, prefix, length);
                for (std::size_t i = 0; i < part.size(); ++i) {
                    ASSERT_EQ(bits(part[i]), bits(full[i])) << name(k) << " length " << length << " bars " << count;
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

// output may be the very array of high or low prices, or overlap it: each
// bar reads its prices before it writes its own output, so the later bars
// see the outputs already written.  The reference follows that order
// literally.
TEST(StorageSharing, OutputOverHighOrLowFollowsBarOrder) {
    for (const kind k : {kind::random_walk, kind::zigzag, kind::with_nan}) {
        for (const std::int32_t length : {1, 2, 14}) {
            for (const bool over_high : {true, false}) {
                for (const int offset : {-1, 0, 1}) {
                    const std::int32_t count = 120;
                    const series s = make_series(k, count + 2);
                    auto results = [&](qtv_test::indicator_function function) {
                        series copy = s;
                        std::vector<float>& shared = over_high ? copy.high : copy.low;
                        // Prices start at element 1 so that output can sit one
                        // element before or after them.
                        const float* high = copy.high.data() + 1;
                        const float* low = copy.low.data() + 1;
                        function(high, low, length, count, shared.data() + 1 + offset);
                        return shared;
                    };
                    std::string difference;
                    ASSERT_TRUE(same_bits(results(qtv::reference), results(qtv::compute), &difference))
                        << name(k) << " length " << length << (over_high ? " high" : " low")
                        << " offset " << offset << ": " << difference;
                }
            }
        }
    }
}

TEST(Arguments, NullArraysReturnWithoutTouchingAnything) {
    const series s = make_series(kind::random_walk, 30);
    std::vector<float> output = sentinel_filled(30);
    const std::vector<float> before = output;
    qtv::compute(nullptr, s.low.data(), 5, 30, output.data());
    qtv::compute(s.high.data(), nullptr, 5, 30, output.data());
    qtv::compute(s.high.data(), s.low.data(), 5, 30, nullptr);
    qtv::compute(s.high.data(), nullptr, 0, 30, output.data());
    std::string difference;
    EXPECT_TRUE(same_bits(before, output, &difference)) << difference;
}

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

#if defined(QTV_TEST_MXCSR)
constexpr unsigned int hostile_environment = 0x0000u    // every exception unmasked
                                             | 0x6000u  // round toward zero
                                             | 0x8000u  // flush to zero
                                             | 0x0040u;  // denormals are zero
// x87: every exception unmasked, 24-bit precision, round down.
constexpr unsigned short hostile_x87 = 0x0440;
unsigned int environment_after_call;
unsigned short x87_after_call;

void compute_in_hostile_environment(const float* high, const float* low, std::int32_t length,
                                    std::int32_t bar_count, float* output) {
    const unsigned int host = _mm_getcsr();
    unsigned short host_x87;
    __asm__ volatile("fnstcw %0" : "=m"(host_x87));
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(hostile_x87));
    _mm_setcsr(hostile_environment);
    qtv::compute(high, low, length, bar_count, output);
    environment_after_call = _mm_getcsr();
    _mm_setcsr(host);
    __asm__ volatile("fnstcw %0" : "=m"(x87_after_call));
    __asm__ volatile("fldcw %0" : : "m"(host_x87));
}

// A host may run with exceptions unmasked, denormals flushed or another
// rounding mode.  The call computes in the default environment regardless
// and hands the host's back untouched.
TEST(FloatingPointEnvironment, HostSettingsChangeNothing) {
    const test_case cases[] = {{kind::subnormal, 14, 200}, {kind::with_infinity, 5, 200},
                               {kind::huge, 3, 200},       {kind::zigzag, 50, 300},
                               {kind::wild, 2, 200},       {kind::random_walk, 0, 50}};
    for (const test_case& c : cases) {
        const std::vector<float> actual = run(compute_in_hostile_environment, c);
        EXPECT_EQ(environment_after_call, hostile_environment) << "host environment not restored";
        EXPECT_EQ(x87_after_call, hostile_x87) << "host x87 control word not restored";
        std::string difference;
        EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << case_name(c) << ": " << difference;
    }
}
#endif

}  // namespace
