// The computation against the literal reference, bit for bit, and the
// properties the definition promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <tuple>
#include <vector>

#include "certified_check.h"
#include "dispatch/dispatch.h"
#include "dispatch/plan.h"
#include "driver/compute.h"
#include "host_environment.h"
#include "implementations.h"
#include "reference/reference.h"
#include "series.h"
#include "stages/stages.h"
#include "stream/stream.h"
#include "tuning.h"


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

// The smoothed series of a history, bar 0 included, from the first stage.
std::vector<double> smoothed_series(const series& prices, std::int32_t length, std::int32_t bar_count) {
    std::vector<double> smoothed(static_cast<std::size_t>(bar_count), 0.0);
    qtv::smooth_movement(prices.high.data(), prices.low.data(), 1.0 / length, 0.0, 1, bar_count, smoothed.data() + 1, 1);
    return smoothed;
}

class WindowCases : public ::testing::TestWithParam<test_case> {};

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

// Each implementation through the library's own chunk layout at chunk
// sizes the dispatcher never picks: runs of a few rows make many chunks, so
// that lane heads are carried across chunk after chunk, runs end inside a
// block, and the next chunk's recurrence is completed by the window (where
// the implementation has such a window) over and over.
TEST_P(WindowCases, EveryImplementationAtManyChunkSizes) {
    const test_case c = GetParam();
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);
    for (const qtv::implementation& i : implementations()) {
        if (!runs_here(i)) continue;
        for (const std::int32_t run : {1, 2, 3, 8, 85, 1 << 20}) {
            if (run < 4 && c.bar_count > 12000) continue;  // tens of thousands of chunks
            for (const bool overlapped : {false, true}) {
                if (overlapped && i.window_smoothing == nullptr) continue;
                // The parallel lanes, where the implementation has them:
                // with no estimate and no warm-up (lanes start from 0.0 and
                // miss, so the repairs and the back-off run), a short one,
                // and the tuned one.
                struct lanes_setting {
                    bool parallel;
                    std::int32_t lookback, warmup;
                };
                std::vector<lanes_setting> settings = {{false, 0, 0}};
                if (i.start_parallel != nullptr) {
                    settings.push_back({true, 0, 0});
                    settings.push_back({true, 3, 1});
                    settings.push_back({true, 40 * c.length, 4 * c.length});
                }
                for (const lanes_setting& lanes : settings) {
                    qtv::plan p = qtv::laned_plan(i, c.length, run, overlapped,
                                                  lanes.parallel ? qtv::plan::pipeline::parallel
                                                                 : qtv::plan::pipeline::plain);
                    p.lookback = lanes.lookback;
                    p.warmup = lanes.warmup;
                    std::vector<float> actual = sentinel_filled(c.bar_count + slack);
                    qtv::carry_out(p, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
                    std::string difference;
                    ASSERT_TRUE(same_bits(expected, actual, &difference))
                        << i.name << " run " << run << (overlapped ? " overlapped" : "")
                        << (lanes.parallel ? " parallel lanes, lookback " + std::to_string(lanes.lookback) +
                                                 ", warm-up " + std::to_string(lanes.warmup)
                                           : std::string())
                        << ": " << difference;
                }
            }
        }
    }
}

// The movement formed a row at a time (in float where a piece of rows has
// its prices within one octave, else in double) against the plain
// per-bar movement: over prices that stay within an octave, with a single
// high 7.3 times as low or low 7.3 times as high (a move up or down that
// needs 26 bits, and is the one selected) at each place a piece's first
// differences read (the bar before each lane's piece), and with one inside
// a piece.
TEST(FirstStage, RowsOfMovementWhereOnePriceLeavesTheOctave) {
    constexpr std::int32_t most_lanes = qtv::parallel_smoothing::most_lanes;
    constexpr std::int32_t run = 1030, first = 1, bars = first + most_lanes * run;
    const series walk = make_series(kind::random_walk, bars);
    std::vector<std::int32_t> outliers = {-1, first + 600};
    for (std::int32_t lane = 0; lane < most_lanes; ++lane) {
        for (const std::int32_t row : {0, 512, 1024}) outliers.push_back(first + lane * run + row - 1);
    }
    for (const qtv::implementation& i : implementations()) {
        if (i.movement_rows == nullptr || !runs_here(i)) continue;
        for (const std::int32_t outlier : outliers) {
          for (const bool high : {true, false}) {
            series prices = walk;
            if (outlier >= 0 && high) prices.high[static_cast<std::size_t>(outlier)] /= 7.3f;
            if (outlier >= 0 && !high) prices.low[static_cast<std::size_t>(outlier)] *= 7.3f;
            const std::int32_t lanes = i.lanes;
            std::vector<double> rows(static_cast<std::size_t>(lanes * run)), expected(rows.size());
            i.movement_rows(prices.high.data(), prices.low.data(), 1.0 / 14, first, run, rows.data());
            for (std::int32_t lane = 0; lane < lanes; ++lane) {
                qtv::scaled_movement(prices.high.data(), prices.low.data(), 1.0 / 14, first + lane * run,
                                     first + (lane + 1) * run, expected.data() + lane, lanes);
            }
            for (std::size_t k = 0; k < rows.size(); ++k) {
                ASSERT_EQ(std::memcmp(&rows[k], &expected[k], sizeof(double)), 0)
                    << i.name << (high ? " high" : " low") << " outlier at bar " << outlier << ": row "
                    << k / static_cast<std::size_t>(lanes) << " lane " << k % static_cast<std::size_t>(lanes);
            }
          }
        }
    }
}

// The live feed, bar by bar, gives what the whole call writes for each bar
// of the history so far: the call's output for that bar, since each output
// depends only on the bars up to it, and nothing where the call writes
// nothing.
TEST_P(CaseTable, StreamGivesTheCallsValueAtEveryBar) {
    const test_case c = GetParam();
    if (c.bar_count < 0 || c.bar_count > 12000 || c.length > 1000000) GTEST_SKIP() << "no bars to feed, or too many";
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);  // the prices run() gives the call
    qtv::stream feed(c.length);
    for (std::int32_t i = 0; i < c.bar_count; ++i) {
        float value = 0.0f;
        const bool written = feed.update(prices.high[static_cast<std::size_t>(i)], prices.low[static_cast<std::size_t>(i)], value);
        const bool expected_written = i >= first_output(c) && i < end_output(c);
        ASSERT_EQ(written, expected_written) << "bar " << i;
        if (written) ASSERT_EQ(bits(value), bits(expected[static_cast<std::size_t>(i)])) << "bar " << i;
    }
    EXPECT_EQ(feed.bars(), c.bar_count);
}

// The certified window's bound, on every output (certified_check.h).
certified_check check_certified_bound(const series& prices, std::int32_t length, std::int32_t bar_count) {
    const certified_check result = qtv_test::check_certified_bound(prices.high.data(), prices.low.data(), length, bar_count);
    EXPECT_EQ(result.violation, "");
    return result;
}

TEST_P(WindowCases, CertifiedBoundHoldsOnEveryOutput) {
    const test_case c = GetParam();
    const series prices = make_series(c.k, c.bar_count + slack);
    (void)check_certified_bound(prices, c.length, c.bar_count);
}

// Lengths from 1 to 1,000 over the series that strain a bound: walks
// (errors of one sign pile up), zigzag (cancellation to rounding level),
// exact ties (length 1), huge and subnormal prices, flat stretches.
TEST(CertifiedWindow, BoundHoldsFromLength1To1000) {
    std::map<std::int32_t, double> largest;
    for (const kind k : {kind::random_walk, kind::rising, kind::zigzag, kind::ties, kind::huge, kind::subnormal,
                         kind::flat_stretch, kind::outside}) {
        for (const std::int32_t length : {1, 2, 3, 5, 14, 47, 48, 100, 257, 500, 1000}) {
            const std::int32_t bar_count = std::max(400, 12 * length);
            const certified_check result = check_certified_bound(make_series(k, bar_count), length, bar_count);
            largest[length] = std::max(largest[length], result.largest_ratio);
        }
    }
    std::string summary;
    for (const auto& [length, ratio] : largest) summary += " " + std::to_string(length) + ":" + std::to_string(ratio);
    RecordProperty("largest_ratio_by_length", summary);
    std::cout << "largest |A - S| / B by length:" << summary << "\n";
}

// The phase table the bound rests on: each component within u + e_hp
// (2^-53 + 2^-56) of cos(theta m) and sin(theta m), theta = 6.283185307 /
// (L + 1) in real numbers, against the C library's long double cosl and
// sinl (64 bits or more; their error and the argument's rounding add about
// 2^-60 here).  Short windows turn far per step, long ones take many
// steps.
TEST(CertifiedWindow, PhaseTableIsWithinItsErrorOfTheTrueTurns) {
    for (const std::int32_t length : {1, 2, 3, 14, 48, 100, 1000, 65536, 1000003}) {
        std::vector<double> weights(static_cast<std::size_t>(length));
        qtv::hann_weights(length, weights.data());
        std::vector<double> phases(qtv::phase_doubles(length));
        qtv::certified_window window{};
        qtv::prepare_certified(weights.data(), length, qtv::weight_sum(weights.data(), length), phases.data(), window);
        const long double theta = static_cast<long double>(qtv::angle_step) / (static_cast<long double>(length) + 1.0L);
        const long double allowed = 0x1p-53L + 0x1p-56L + 0x1p-60L;
        long double largest = 0.0L;
        const std::int32_t step = length > 100000 ? 997 : 1;
        for (std::int32_t m = 0; m <= 2 * length; m += m + step > 2 * length && m < 2 * length ? 2 * length - m : step) {
            const long double angle = theta * static_cast<long double>(m);
            const long double re = std::fabs(window.phases[2 * m] - std::cos(angle));
            const long double im = std::fabs(window.phases[2 * m + 1] - std::sin(angle));
            largest = std::max({largest, re, im});
            ASSERT_LE(re, allowed) << "length " << length << " m " << m;
            ASSERT_LE(im, allowed) << "length " << length << " m " << m;
            ASSERT_LE(std::fabs(window.phases[2 * m]), 1.0) << "length " << length << " m " << m;
            ASSERT_LE(std::fabs(window.phases[2 * m + 1]), 1.0) << "length " << length << " m " << m;
        }
        RecordProperty("largest_phase_error_" + std::to_string(length), std::to_string(static_cast<double>(largest)));
    }
}

// The whole call with the certified window forced, at every length and
// chunk size: bit for bit the reference, decided bars and literal ones.
TEST_P(WindowCases, CertifiedWindowMatchesReference) {
    const test_case c = GetParam();
    const std::vector<qtv::implementation> list = implementations();
    const qtv::implementation& i = list.front();
    if (i.window_certified == nullptr || !runs_here(i)) {
        GTEST_SKIP() << "no certified window here";
    }
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);
    for (const std::int32_t chunk_run : {3, 85, 1 << 20}) {
        if (chunk_run < 4 && c.bar_count > 12000) continue;
        const qtv::plan p = qtv::laned_plan(i, c.length, chunk_run, false, qtv::plan::pipeline::certified);
        std::vector<float> actual = sentinel_filled(c.bar_count + slack);
        qtv::carry_out(p, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
        std::string difference;
        ASSERT_TRUE(same_bits(expected, actual, &difference)) << "run " << chunk_run << ": " << difference;
    }
}

// Long windows, certified, bit for bit, over the series that leave the most
// open: cancelling (zigzag), infinite prices, flat stretches, and walks.
TEST(CertifiedWindow, LongWindowsBitForBit) {
    const std::vector<qtv::implementation> list = implementations();
    const qtv::implementation& i = list.front();
    if (i.window_certified == nullptr || !runs_here(i)) {
        GTEST_SKIP() << "no certified window here";
    }
    for (const kind k : {kind::random_walk, kind::zigzag, kind::with_infinity, kind::flat_stretch, kind::tiled}) {
        for (const std::int32_t length : {257, 500, 1000}) {
            const test_case c{k, length, 8 * length + 7};
            const std::vector<float> expected = run(qtv::reference, c);
            const series prices = make_series(c.k, c.bar_count + slack);
            const qtv::plan p = qtv::laned_plan(i, c.length, 2 * length + 5, true, qtv::plan::pipeline::certified);
            std::vector<float> actual = sentinel_filled(c.bar_count + slack);
            qtv::carry_out(p, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
            std::string difference;
            ASSERT_TRUE(same_bits(expected, actual, &difference)) << case_name(c) << ": " << difference;
        }
    }
}

std::string implementation_case_name(const ::testing::TestParamInfo<std::tuple<qtv::implementation, test_case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + case_name(std::get<1>(info.param));
}

// The whole call with each implementation in place of the dispatcher's
// choice.
class CallWithImplementation : public ::testing::TestWithParam<std::tuple<qtv::implementation, test_case>> {};

TEST_P(CallWithImplementation, MatchesReferenceBitForBit) {
    const qtv::implementation i = std::get<0>(GetParam());
    const test_case c = std::get<1>(GetParam());
    if (!runs_here(i)) GTEST_SKIP() << i.name << " is not supported by this CPU";
    const std::int32_t storage = std::max(c.bar_count, 0) + slack;
    const series prices = make_series(c.k, storage);
    std::vector<float> actual = sentinel_filled(storage);
    qtv::compute_with(i, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

INSTANTIATE_TEST_SUITE_P(All, CallWithImplementation,
                         ::testing::Combine(::testing::ValuesIn(implementations()), ::testing::ValuesIn(case_table())),
                         implementation_case_name);

// The dispatcher over a list of made-up implementations whose CPU checks
// answer as told and count the questions.
int questions = 0;
bool answer_yes() { return ++questions, true; }
bool answer_no() { return ++questions, false; }

qtv::implementation made_up(const char* name, bool (*supported)(), std::int32_t lanes) {
    return {name, supported, lanes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

TEST(Dispatch, AsksTheCpuOnlyForEnoughWorkAndInListOrder) {
    const qtv::implementation list[] = {made_up("wide", answer_no, 8), made_up("vector", answer_yes, 4),
                                        made_up("baseline", nullptr, 2), made_up("portable", nullptr, 1)};
    const std::int64_t threshold = qtv::tuning::avx2_work_threshold;
    const struct {
        std::int64_t work;
        const char* expected;
        int questions;
    } cases[] = {{0, "baseline", 0}, {threshold - 1, "baseline", 0}, {threshold, "vector", 2}, {std::int64_t{1} << 40, "vector", 2}};
    for (const auto& c : cases) {
        questions = 0;
        EXPECT_STREQ(qtv::choose_implementation(list, 4, c.work).name, c.expected) << c.work;
        EXPECT_EQ(questions, c.questions) << c.work;
    }
    // Nothing the CPU has: the first that needs nothing.
    const qtv::implementation none[] = {made_up("wide", answer_no, 8), made_up("portable", nullptr, 1)};
    EXPECT_STREQ(qtv::choose_implementation(none, 2, std::int64_t{1} << 40).name, "portable");
}

TEST(Dispatch, TheListEndsWithThePortableImplementation) {
    const std::vector<qtv::implementation> list = implementations();
    ASSERT_FALSE(list.empty());
    EXPECT_STREQ(list.back().name, "portable");
    EXPECT_EQ(list.back().lanes, 1);
    EXPECT_EQ(list.back().supported, nullptr);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_NE(list[i].window, nullptr) << list[i].name;
        EXPECT_EQ(list[i].window_smoothing == nullptr, list[i].movement == nullptr) << list[i].name;
        for (std::size_t j = 0; j < i; ++j) EXPECT_STRNE(list[i].name, list[j].name);
    }
}

// plan_call's routes at the argument edges, and the block it asks for
// within the documented 8 x (bar_count + length) bytes.
TEST(Plan, RoutesAndBlockSizes) {
    using route = qtv::plan::route;
    std::vector<float> prices(4000, 1.0f), other(4000, 1.0f), output(4000);
    const float* high = prices.data();
    const float* low = other.data();
    const struct {
        std::int32_t length, bar_count;
        const float* output;
        route expected;
    } cases[] = {
        {14, 1, output.data(), route::nothing},    {14, 14, output.data(), route::nothing},
        {14, 100, nullptr, route::nothing},        {0, 100, output.data(), route::zeros},
        {-5, 2, output.data(), route::zeros},      {14, 100, prices.data(), route::bar_by_bar},
        {14, 100, other.data() + 50, route::bar_by_bar}, {14, 100, prices.data() + 100, route::laned},
        {1, 2, output.data(), route::laned},       {3999, 4000, output.data(), route::laned},
    };
    for (const auto& c : cases) {
        const qtv::plan p = qtv::plan_call(nullptr, high, low, c.length, c.bar_count, c.output);
        EXPECT_EQ(p.path, c.expected) << c.length << " x " << c.bar_count;
        EXPECT_EQ(p.block_doubles == 0, c.expected == route::nothing || c.expected == route::zeros);
    }
    for (const qtv::implementation& forced : implementations()) {
        for (const std::int32_t bar_count : {2, 3, 30, 300, 3000, 4000}) {
            for (const std::int32_t length : {1, 2, 14, 100, 1000, bar_count - 1}) {
                if (length < 1 || length >= bar_count) continue;
                for (const qtv::implementation* chosen : {static_cast<const qtv::implementation*>(nullptr), &forced}) {
                    const qtv::plan p = qtv::plan_call(chosen, high, low, length, bar_count, output.data());
                    ASSERT_EQ(p.path, route::laned);
                    EXPECT_LE(p.block_doubles, static_cast<std::size_t>(bar_count) + static_cast<std::size_t>(length))
                        << length << " x " << bar_count;
                    EXPECT_GE(p.run, 1);
                    if (chosen != nullptr && std::string(p.kernel.name) != chosen->name) {
                        // Only where the forced one's lanes do not fit.
                        EXPECT_STREQ(p.kernel.name, "portable");
                        EXPECT_GT(std::int64_t{chosen->lanes} * length, bar_count - 3);
                    }
                }
            }
        }
    }
}

#if defined(QTV_ARCH_X86)
// A history too short for four lanes of a long window still gets two.
TEST(Plan, NarrowerLanesBeforeThePortableOne) {
    std::vector<float> prices(300, 1.0f), output(300);
    const qtv::plan p = qtv::plan_call(nullptr, prices.data(), prices.data(), 100, 300, output.data());
    EXPECT_STREQ(p.kernel.name, "sse2");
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
                    for (std::int32_t lane = 1; lane <= p.kernel.lanes; ++lane) {
                        const std::int64_t end = length + (chunk * p.kernel.lanes + lane) * std::int64_t{p.run};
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

// The window kernels narrow a block by the weight sum's reciprocal where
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
                i.window({rows, weights.data(), sum, length, run, lanes * run, output.data()});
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


#if defined(QTV_TEST_ENVIRONMENT)
// The call computes in the default environment whatever the host has set,
// and hands the host's back untouched.  The cases reach every path: the
// dispatcher's choice below and above the work from which it asks the CPU,
// each implementation forced, and storage sharing.  Subnormal prices show
// flush-to-zero, the zigzag series every rounding step, infinities and wild
// bit patterns an unmasked exception.
TEST(FloatingPointEnvironment, HostSettingsChangeNothing) {
    const test_case cases[] = {{kind::subnormal, 14, 200},   {kind::subnormal, 14, 5000}, {kind::zigzag, 100, 3000},
                               {kind::zigzag, 50, 300},      {kind::with_infinity, 5, 200}, {kind::with_infinity, 14, 9000},
                               {kind::huge, 3, 200},         {kind::wild, 2, 200},        {kind::wild, 40, 4000},
                               {kind::random_walk, 0, 50}};
    for (const test_case& c : cases) {
        const std::vector<float> expected = run(qtv::reference, c);
        const series prices = make_series(c.k, c.bar_count + slack);
        for (const hostile& environment : hostile_environments) {
            const auto check = [&](const std::string& path, auto call) {
                std::vector<float> actual = sentinel_filled(c.bar_count + slack);
                const observed after = under(environment, [&] { call(actual.data()); });
                expect_restored(after, environment, path);
                std::string difference;
                EXPECT_TRUE(same_bits(expected, actual, &difference))
                    << case_name(c) << " " << environment.name << " " << path << ": " << difference;
            };
            check("compute", [&](float* output) {
                qtv::compute(prices.high.data(), prices.low.data(), c.length, c.bar_count, output);
            });
            for (const qtv::implementation& i : implementations()) {
                if (!runs_here(i)) continue;
                check(i.name, [&](float* output) {
                    qtv::compute_with(i, prices.high.data(), prices.low.data(), c.length, c.bar_count, output);
                });
            }
        }
    }
}

TEST(FloatingPointEnvironment, StorageSharingUnderHostSettings) {
    const series s = make_series(kind::subnormal, 600);
    for (const hostile& environment : hostile_environments) {
        for (const std::int32_t length : {3, 14}) {
            std::vector<float> expected = s.high;
            qtv::reference(expected.data(), s.low.data(), length, 600, expected.data());
            std::vector<float> actual = s.high;
            const observed after = under(environment, [&] { qtv::compute(actual.data(), s.low.data(), length, 600, actual.data()); });
            expect_restored(after, environment, "storage sharing");
            std::string difference;
            EXPECT_TRUE(same_bits(expected, actual, &difference)) << environment.name << ": " << difference;
        }
    }
}
#endif

}  // namespace
