// The certified window: its bound on every output, the phase table the
// bound rests on, and the whole call through it bit for bit; its suffix
// table in pieces of a pane, and the plan that chooses them: the same bits
// and the same bound with any number of rows in the table, and the
// certified window within the memory promise wherever the history leaves
// room for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "case_suites.h"
#include "certified_check.h"
#include "dispatch/plan.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"
#include "stages/certified.h"
#include "stages/stages.h"
#include "tuning.h"

namespace {

using namespace qtv_test;

// The certified window's bound, on every output (certified_check.h).
certified_check checked_bound(const series& prices, std::int32_t length, std::int32_t bar_count) {
    const certified_check result = check_certified_bound(prices.high.data(), prices.low.data(), length, bar_count);
    EXPECT_EQ(result.violation, "");
    return result;
}

TEST_P(WindowCases, CertifiedBoundHoldsOnEveryOutput) {
    const test_case c = GetParam();
    const series prices = make_series(c.k, c.bar_count + slack);
    (void)checked_bound(prices, c.length, c.bar_count);
}

// Lengths from 1 to 1,000 over the series that strain a bound: walks
// (errors of one sign pile up), zigzag (cancellation to rounding level),
// exact ties (length 1), huge and subnormal prices, flat stretches.  A
// test a series kind, so that the suite's shards (under qemu-user) share
// them out.
class CertifiedBound : public ::testing::TestWithParam<kind> {};

TEST_P(CertifiedBound, HoldsFromLength1To1000) {
    const kind k = GetParam();
    std::string summary;
    for (const std::int32_t length : {1, 2, 3, 5, 14, 47, 48, 100, 257, 500, 1000}) {
        const std::int32_t bar_count = std::max(400, 12 * length);
        const certified_check result = checked_bound(make_series(k, bar_count), length, bar_count);
        summary += " " + std::to_string(length) + ":" + std::to_string(result.largest_ratio);
    }
    RecordProperty("largest_ratio_by_length", summary);
    std::cout << "largest |A - S| / B by length (" << name(k) << "):" << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CertifiedBound,
                         ::testing::Values(kind::random_walk, kind::rising, kind::zigzag, kind::ties, kind::huge,
                                           kind::subnormal, kind::flat_stretch, kind::outside),
                         [](const ::testing::TestParamInfo<kind>& info) { return std::string(name(info.param)); });

// The phase table the bound rests on: each component within e_c = 5.1 u
// (u = 2^-53) of cos(theta m) and sin(theta m), theta = 6.283185307 / (L +
// 1) in real numbers, and at most 1 in magnitude, against the C library's
// long double cosl and sinl (64 bits or more; their error and the
// argument's rounding add about 2^-60 here).  Short windows turn far per
// step, long ones take many steps; the lengths include squares and one
// past a square of the table's 2 L + 1 entries (12, 13), where its blocks
// end exactly or one entry in.
TEST(CertifiedWindow, PhaseTableIsWithinItsErrorOfTheTrueTurns) {
    for (const std::int32_t length : {1, 2, 3, 4, 12, 13, 14, 48, 100, 1000, 65536, 1000003}) {
        std::vector<double> weights(static_cast<std::size_t>(length));
        qtv::hann_weights(length, weights.data());
        std::vector<double> phases(qtv::phase_doubles(length));
        qtv::certified_tables window{};
        qtv::prepare_certified(weights.data(), length, qtv::weight_sum(weights.data(), length), phases.data(), window);
        const long double theta = static_cast<long double>(qtv::angle_step) / (static_cast<long double>(length) + 1.0L);
        const long double allowed = 5.1L * 0x1p-53L + 0x1p-60L;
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

// The literal sum's rounding term counts each tap's roundings: its product
// and the additions from its own on (the first from 0.0 is exact), L for
// taps 0 and 1, L - j + 1 for tap j.  The term bounds the largest
// gamma(n_j) w_j over the taps (in long double here) and stays within a
// few parts in a million of it: from length 100 on, under 0.6 gamma(L)
// max(w), which every tap's L roundings would give.
TEST(CertifiedWindow, LiteralRoundingCountsEachTapsRoundings) {
    constexpr long double u = 0x1p-53L;
    for (const std::int32_t length : {1, 2, 3, 14, 48, 101, 1000, 5000, 65536}) {
        std::vector<double> weights(static_cast<std::size_t>(length));
        qtv::hann_weights(length, weights.data());
        std::vector<double> phases(qtv::phase_doubles(length));
        qtv::certified_tables window{};
        qtv::prepare_certified(weights.data(), length, qtv::weight_sum(weights.data(), length), phases.data(), window);
        long double largest = 0.0L, plain = 0.0L;
        for (std::int32_t j = 0; j < length; ++j) {
            const long double roundings = j == 0 ? length : length - j + 1;
            const long double gamma = roundings * u / (1.0L - roundings * u);
            largest = std::max(largest, gamma * weights[static_cast<std::size_t>(j)]);
            plain = std::max(plain, weights[static_cast<std::size_t>(j)] * (length * u / (1.0L - length * u)));
        }
        EXPECT_GE(window.sum_rounding, largest) << "length " << length;
        EXPECT_LE(window.sum_rounding, largest * (1.0L + 1e-5L)) << "length " << length;
        if (length >= 100) EXPECT_LT(window.sum_rounding, 0.6L * plain) << "length " << length;
    }
}

// The whole call with the certified window forced, at every length and
// chunk size: bit for bit the reference, decided bars and literal ones.
TEST_P(WindowCases, CertifiedWindowMatchesReference) {
    const test_case c = GetParam();
    const std::vector<qtv::implementation> list = implementations();
    const qtv::implementation& i = list.front();
    if (i.certified_window == nullptr || !runs_here(i)) {
        GTEST_SKIP() << "no certified window here";
    }
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);
    for (const std::int32_t chunk_run : {3, 85, 1 << 20}) {
        if (chunk_run < 4 && c.bar_count > 12000) continue;
        const qtv::plan p = qtv::laned_plan(i, c.length, chunk_run, false, qtv::plan::pipeline_kind::certified);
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
    if (i.certified_window == nullptr || !runs_here(i)) {
        GTEST_SKIP() << "no certified window here";
    }
    for (const kind k : {kind::random_walk, kind::zigzag, kind::with_infinity, kind::flat_stretch, kind::tiled}) {
        for (const std::int32_t length : {257, 500, 1000}) {
            const test_case c{k, length, 8 * length + 7};
            const std::vector<float> expected = run(qtv::reference, c);
            const series prices = make_series(c.k, c.bar_count + slack);
            const qtv::plan p = qtv::laned_plan(i, c.length, 2 * length + 5, true, qtv::plan::pipeline_kind::certified);
            std::vector<float> actual = sentinel_filled(c.bar_count + slack);
            qtv::carry_out(p, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
            std::string difference;
            ASSERT_TRUE(same_bits(expected, actual, &difference)) << case_name(c) << ": " << difference;
        }
    }
}

struct pieces_case {
    kind k;
    std::int32_t length;
    std::int32_t suffix_rows;
};

class CertifiedPieces : public ::testing::TestWithParam<pieces_case> {};

// A table of one row (every piece a row: the pane's suffix sums formed
// again for each), a few rows, one short of the pane, rows that do not
// divide the pane, and the whole pane; series that leave outputs open
// (zigzag, infinities) and ones that leave none.
std::vector<pieces_case> pieces_cases() {
    std::vector<pieces_case> cases;
    for (const kind k : {kind::random_walk, kind::zigzag, kind::with_infinity, kind::flat_stretch, kind::octaves}) {
        for (const std::int32_t length : {48, 101, 257}) {
            for (const std::int32_t rows : {1, 7, length / 3, length - 1, length}) cases.push_back({k, length, rows});
        }
    }
    return cases;
}

// Every implementation with a certified window that this CPU runs, at its
// own lanes.
const std::vector<qtv::implementation>& certified_kernels() {
    static const std::vector<qtv::implementation> kernels = [] {
        std::vector<qtv::implementation> with;
        for (const qtv::implementation& i : implementations()) {
            if (i.certified_window != nullptr && runs_here(i)) with.push_back(i);
        }
        return with;
    }();
    return kernels;
}

// The first of them of four lanes, whose chunk geometry the plan's tests
// below are set out in.
const qtv::implementation* four_lane_implementation() {
    for (const qtv::implementation& i : certified_kernels()) {
        if (i.lanes == 4) return &i;
    }
    return nullptr;
}

// The whole call through the certified window with a table of that many
// rows, at chunk runs that end panes and pieces anywhere: bit for bit the
// reference.
TEST_P(CertifiedPieces, MatchReference) {
    const pieces_case p = GetParam();
    if (certified_kernels().empty()) GTEST_SKIP() << "no certified window here";
    const test_case c{p.k, p.length, 9 * p.length + 13};
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);
    for (const qtv::implementation& i : certified_kernels()) {
        for (const std::int32_t chunk_run : {5, p.length + 3, 1 << 20}) {
            const qtv::plan plan =
                qtv::laned_plan(i, c.length, chunk_run, false, qtv::plan::pipeline_kind::certified, p.suffix_rows);
            ASSERT_EQ(plan.suffix_rows, p.suffix_rows);
            std::vector<float> actual = sentinel_filled(c.bar_count + slack);
            qtv::carry_out(plan, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
            std::string difference;
            ASSERT_TRUE(same_bits(expected, actual, &difference))
                << i.name << " run " << chunk_run << ": " << difference;
        }
    }
}

// |A - S| <= B on every output with the table in pieces, and each term
// against the distance it stands for (certified_check.h).
TEST_P(CertifiedPieces, BoundHoldsOnEveryOutput) {
    const pieces_case p = GetParam();
    if (certified_kernels().empty()) GTEST_SKIP() << "no certified window here";
    const std::int32_t bar_count = 6 * p.length + 5;
    const series prices = make_series(p.k, bar_count);
    const certified_check result =
        check_certified_bound(prices.high.data(), prices.low.data(), p.length, bar_count, p.suffix_rows);
    EXPECT_TRUE(result.violation.empty()) << result.violation;
}

std::string pieces_case_name(const ::testing::TestParamInfo<pieces_case>& info) {
    return std::string(name(info.param.k)) + "_" + std::to_string(info.param.length) + "_rows_" +
           std::to_string(info.param.suffix_rows);
}

INSTANTIATE_TEST_SUITE_P(All, CertifiedPieces, ::testing::ValuesIn(pieces_cases()), pieces_case_name);

// Outputs the bound leaves open are summed literally a group at a time
// (certified_window.h): a kernel that never gives a chunk up, over series
// that leave nearly every output open (zigzag, infinities) or a few
// (walks), with groups full and not, gives the reference's bits at every
// output.
TEST(CertifiedWindow, OpenOutputsSummedLiterallyInGroups) {
    if (certified_kernels().empty()) GTEST_SKIP() << "no certified window here";
    for (const qtv::implementation& i : certified_kernels()) {
        for (const kind k : {kind::zigzag, kind::with_infinity, kind::random_walk, kind::flat_stretch}) {
            for (const std::int32_t length : {48, 100, 301}) {
                for (const std::int32_t bar_count : {length + 3, length + 37, 7 * length + 11}) {
                    const series prices = make_series(k, bar_count);
                    std::vector<float> expected = sentinel_filled(bar_count);
                    qtv::reference(prices.high.data(), prices.low.data(), length, bar_count, expected.data());
                    laid_history history(prices.high.data(), prices.low.data(), length, bar_count, 0, i.lanes);
                    history.window.undecided_share = 0;  // never gives up
                    std::vector<float> output = sentinel_filled(bar_count);
                    const std::int32_t open =
                        i.certified_window(history.chunk(output.data() + length), history.window);
                    ASSERT_GE(open, 0);
                    std::string difference;
                    EXPECT_TRUE(same_bits(expected, output, &difference))
                        << i.name << " " << name(k) << " length " << length << " bars " << bar_count << ", " << open
                        << " open: " << difference;
                }
            }
        }
    }
}

// A history that the certified window pays on, then gives up on, then pays
// on again (a walk, a zigzag stretch, a walk): the plan's long chunks and
// its literal ones take turns in the one buffer, the literal ones two at a
// time inside it (literal_spare), each move between them through the whole
// call, bit for bit.
TEST(CertifiedPlan, LongAndLiteralChunksShareTheBuffer) {
    const qtv::implementation* i = four_lane_implementation();
    if (i == nullptr) GTEST_SKIP() << "no certified window of four lanes here";
    // Length 300 over 110,000 bars: one buffer of long chunks (53,088
    // bars; two do not fit), literal ones of 4,704.  The zigzag stretch
    // gives the first long chunk up, literal chunks follow (the certified
    // window tried again among them, given up, then paying), then a long
    // chunk again, from either of the two places (the stretch's ends).
    const std::int32_t length = 300, bars = 110000;
    for (const std::int32_t zigzag_end : {60000, 70000}) {
        series prices = make_series(kind::random_walk, bars);
        const series zigzag = make_series(kind::zigzag, bars);
        for (std::int32_t bar = 20000; bar < zigzag_end; ++bar) {
            const auto at = static_cast<std::size_t>(bar);
            prices.high[at] = zigzag.high[at];
            prices.low[at] = zigzag.low[at];
        }
        std::vector<float> output = sentinel_filled(bars);
        const qtv::plan p = qtv::plan_call(i, prices.high.data(), prices.low.data(), length, bars, output.data());
        ASSERT_TRUE(p.certified() && p.literal_spare);
        std::vector<float> expected = sentinel_filled(bars);
        qtv::reference(prices.high.data(), prices.low.data(), length, bars, expected.data());
        qtv::carry_out(p, prices.high.data(), prices.low.data(), length, bars, output.data());
        std::string difference;
        EXPECT_TRUE(same_bits(expected, output, &difference)) << "zigzag to " << zigzag_end << ": " << difference;
    }
}

// The plan: from 10 bars a tap on, every length from which the certified
// window pays goes through it (100,000 bars at length 5,000 no longer
// falls back to the literal window), its block within 8 x (bar_count +
// length) bytes, its table a whole pane's where there is room for one
// beside a full chunk.  At 1,000,000 bars and length 5,000 the table in
// pieces makes room for the parallel lanes.  The same for the call's own
// choice of a kernel with a certified window, where one of more lanes gives
// way to one of four that has room for it.
TEST(CertifiedPlan, FitsTheMemoryPromiseAtEveryHistory) {
    const qtv::implementation* i = four_lane_implementation();
    if (i == nullptr) GTEST_SKIP() << "no certified window of four lanes here";
    const std::vector<float> none(1);
    for (const qtv::implementation* chosen : {i, static_cast<const qtv::implementation*>(nullptr)}) {
        for (const std::int32_t length : {qtv::tuning::certified_shortest_length, 100, 500, 5000, 20000}) {
            for (const std::int32_t per_tap : {10, 12, 16, 20, 24, 50, 200}) {
                if (std::int64_t{per_tap} * length > 4000000) continue;
                const std::int32_t bars = per_tap * length;
                // The plan reads no price: one float stands for each array.
                std::vector<float> high(static_cast<std::size_t>(bars)), low(high), output(high);
                const qtv::plan p = qtv::plan_call(chosen, high.data(), low.data(), length, bars, output.data());
                // (Histories too small to ask the CPU go to the baseline.)
                if (chosen == nullptr && p.implementation.certified_window == nullptr) continue;
                const std::string where = std::string(chosen != nullptr ? chosen->name : "chosen") + ", length " +
                                          std::to_string(length) + ", " + std::to_string(bars) + " bars";
                ASSERT_EQ(p.route, qtv::plan::route_kind::laned) << where;
                EXPECT_TRUE(p.certified()) << where;
                EXPECT_LE(p.block_doubles, static_cast<std::size_t>(bars) + static_cast<std::size_t>(length)) << where;
                EXPECT_GE(p.suffix_rows, 1) << where;
                EXPECT_LE(p.suffix_rows, length) << where;
            }
        }
    }
    std::vector<float> high(1000000), low(high), output(high);
    const qtv::plan p = qtv::plan_call(i, high.data(), low.data(), 5000, 1000000, output.data());
    EXPECT_TRUE(p.certified());
    EXPECT_TRUE(p.parallel());
    EXPECT_EQ(p.suffix_rows, 5000);
    const qtv::plan whole = qtv::plan_call(i, high.data(), low.data(), 1000, 1000000, output.data());
    EXPECT_TRUE(whole.certified() && whole.parallel());
    EXPECT_EQ(whole.suffix_rows, 1000);
}

// Where a whole pane's table leaves the parallel lanes' runs short of
// their estimate and warm-up, the runs are cut (down to
// parallel_least_rows_per_tap bars a tap: the estimate then takes in the
// lane before's) rather than the table: at length 5,000 a whole pane's
// table from some 280,000 bars on, the table in pieces below it where that
// makes room for the parallel lanes (and below that, runs too short for
// them beside a whole pane's table).
TEST(CertifiedPlan, CutsTheRunsBeforeTheTable) {
    const qtv::implementation* i = four_lane_implementation();
    if (i == nullptr) GTEST_SKIP() << "no certified window of four lanes here";
    constexpr std::int32_t length = 5000;
    const std::int32_t estimate =
        (qtv::tuning::parallel_lookback_per_tap + qtv::tuning::parallel_warmup_per_tap) * length;
    const std::int32_t least = qtv::tuning::parallel_least_rows_per_tap * length;
    std::vector<float> prices(1000000), output(prices.size());
    std::int32_t boundary = 0;
    bool pieces_with_lanes = false;
    for (std::int32_t bars = 200000; bars <= 1000000; bars += 1000) {
        const qtv::plan p = qtv::plan_call(i, prices.data(), prices.data(), length, bars, output.data());
        const std::string where = std::to_string(bars) + " bars";
        ASSERT_TRUE(p.certified()) << where;
        EXPECT_EQ(p.parallel(), p.run >= least) << where;
        EXPECT_LE(p.block_doubles, static_cast<std::size_t>(bars) + length) << where;
        if (boundary == 0 && p.suffix_rows == length && p.parallel()) boundary = bars;
        if (boundary != 0) {
            EXPECT_EQ(p.suffix_rows, length) << where;
            EXPECT_TRUE(p.parallel()) << where;
            if (p.run < estimate) {
                // The longest whole runs that fit: one more pane of rows
                // would not.
                const qtv::plan longer = qtv::laned_plan(*i, length, p.run + qtv::tuning::chunk_row_multiple, false,
                                                         qtv::plan::pipeline_kind::certified_parallel, length);
                EXPECT_GT(longer.block_doubles, static_cast<std::size_t>(bars) + length) << where;
            }
        } else if (p.parallel()) {
            EXPECT_LT(p.suffix_rows, length) << where;
            pieces_with_lanes = true;
        }
    }
    EXPECT_GT(boundary, 200000);
    EXPECT_LT(boundary, 400000);
    EXPECT_TRUE(pieces_with_lanes);
}

}  // namespace
