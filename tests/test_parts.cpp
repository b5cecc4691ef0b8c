// A history computed in parts: each part started from the smoothed values
// the part before ended with gives the whole history's outputs, bit for
// bit, on every implementation and every path (the output over the prices
// too), and ends with the whole history's smoothed values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "implementations.h"
#include "series.h"
#include "stages/stages.h"

namespace {

using qtv_test::kind;

// The smoothed movement of every bar, from bar 0's 0.0.
std::vector<double> smoothed_series(const qtv_test::series& s, std::int32_t length) {
    const auto bars = static_cast<std::int32_t>(s.high.size());
    std::vector<double> smoothed(static_cast<std::size_t>(bars), 0.0);
    qtv::smooth_movement(s.high.data(), s.low.data(), 1.0 / length, 0.0, 1, bars, smoothed.data() + 1, 1);
    return smoothed;
}

std::uint64_t bits(double value) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

struct part_case {
    kind k;
    std::int32_t length;
    std::int32_t bars;
};

// Cuts of the history [0, bars) into parts at each cut: every part from the
// whole history's smoothed values at its start (the first from bar 0),
// written into one output, must give the whole call's, and end with the
// whole history's smoothed values.
// With `prepared`, each part goes through it (one plan and block for every
// part) in place of compute_part.
void check_parts(const qtv::implementation* forced, const part_case& c, const std::vector<std::int32_t>& cuts,
                 qtv::history_parts* prepared = nullptr) {
    const qtv_test::series s = qtv_test::make_series(c.k, c.bars);
    const std::vector<double> smoothed = smoothed_series(s, c.length);
    std::vector<float> whole = qtv_test::sentinel_filled(c.bars);
    qtv::compute(s.high.data(), s.low.data(), c.length, c.bars, whole.data());

    std::vector<float> parts = qtv_test::sentinel_filled(c.bars);
    std::vector<double> end(static_cast<std::size_t>(c.length));
    std::int32_t from = 0;
    std::vector<std::int32_t> bounds = cuts;
    bounds.push_back(c.bars);
    for (const std::int32_t to : bounds) {
        // A part whose outputs are bars from .. to - 1: it starts length
        // bars before, at the ring it is given.
        const std::int32_t first = from == 0 ? 0 : from - c.length;
        const std::int32_t count = to - first;
        ASSERT_GE(count, c.length);
        const qtv::smoothed_ring ring{from == 0 ? nullptr : smoothed.data() + first, end.data()};
        if (prepared != nullptr) {
            prepared->compute(s.high.data() + first, s.low.data() + first, count, parts.data() + first, ring);
        } else {
            qtv::compute_part(forced, s.high.data() + first, s.low.data() + first, c.length, count,
                              parts.data() + first, ring);
        }
        for (std::int32_t j = 0; j < c.length; ++j)
            ASSERT_EQ(bits(end[static_cast<std::size_t>(j)]), bits(smoothed[static_cast<std::size_t>(to - c.length + j)]))
                << qtv_test::name(c.k) << " length " << c.length << ", part " << from << ".." << to
                << (forced != nullptr ? std::string(" on ") + forced->name : std::string()) << ": the end's bar "
                << to - c.length + j;
        from = to;
    }
    std::string difference;
    EXPECT_TRUE(qtv_test::same_bits(whole, parts, &difference))
        << qtv_test::name(c.k) << " length " << c.length << ": " << difference;
}

// Parts within one chunk, across chunk edges, of exactly length bars, and
// of one output bar, over every kind, on every implementation.
TEST(Parts, EveryKindLengthAndImplementation) {
    const std::int32_t lengths[] = {1, 2, 5, 14, 100, 700};
    for (const qtv::implementation& i : qtv_test::implementations()) {
        if (!qtv_test::runs_here(i)) continue;
        for (int k = 0; k <= static_cast<int>(kind::octaves); ++k) {
            for (const std::int32_t length : lengths) {
                const part_case c{static_cast<kind>(k), length, 4000};
                // Parts of length + 1 bars (one output), one of just length
                // bars (none: the cut twice), and long ones.
                check_parts(&i, c, {length + 1, 2 * length + 1, 2 * length + 2, 1500, 1500, 1501, 3999});
            }
        }
    }
}

// Long parts, where the plan takes the parallel first stage and the
// certified window (and backs them off on the kinds they do not pay on).
TEST(Parts, LongPartsOnEveryPath) {
    const kind kinds[] = {kind::random_walk, kind::zigzag, kind::tiled, kind::flat_stretch, kind::with_nan,
                          kind::octaves};
    const std::int32_t lengths[] = {14, 100, 1000};
    for (const qtv::implementation& i : qtv_test::implementations()) {
        if (!qtv_test::runs_here(i)) continue;
        for (const kind k : kinds)
            for (const std::int32_t length : lengths)
                check_parts(&i, {k, length, 120000}, {40000, 40001 + length, 97531});
    }
}

// Parts through one history_parts, planned for the whole history: parts
// of one output bar, of just length bars, cut at and beside the plan's
// chunks, and long ones; the same object for two histories in turn, as
// the columns of a table take it.
TEST(Parts, OnePlanForEveryPart) {
    const kind kinds[] = {kind::random_walk, kind::zigzag, kind::tiled, kind::flat_stretch, kind::with_nan,
                          kind::with_infinity, kind::octaves, kind::wild};
    const std::int32_t lengths[] = {1, 2, 14, 100, 1000};
    constexpr std::int32_t bars = 60000;
    for (const qtv::implementation& i : qtv_test::implementations()) {
        if (!qtv_test::runs_here(i)) continue;
        for (const std::int32_t length : lengths) {
            qtv::history_parts prepared(&i, length, bars);
            const auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(prepared.chunk_bars(), bars / 4));
            ASSERT_GT(chunk, 0) << i.name << " length " << length;
            // A part's first output is bar length of it: a part of length +
            // k chunks' bars ends where the plan's chunks do.
            const std::int32_t edge = length + chunk;
            std::vector<std::int32_t> cuts{length + 1, length + 1, 2 * length + 2, edge - 1, 2 * edge - 1,
                                           2 * edge - 1 + length, 2 * edge + length + chunk};
            for (std::int32_t& cut : cuts) cut = std::max(cut, cuts.front());
            std::sort(cuts.begin(), cuts.end());
            cuts.push_back(bars - length / 2 - 1);
            for (const kind k : kinds) check_parts(&i, {k, length, bars}, cuts, &prepared);
        }
    }
}

// The output over the prices (bar after bar, each bar's output read as
// the next bar's high): parts in place over one array, each from the ring
// the part before ended with, give one call in place.
TEST(Parts, OverThePricesFromTheRingBefore) {
    for (const std::int32_t length : {1, 3, 14, 100}) {
        const qtv_test::series s = qtv_test::make_series(kind::random_walk, 3000);
        std::vector<float> whole = s.high;
        qtv::compute(whole.data(), s.low.data(), length, 3000, whole.data());
        std::vector<float> parts = s.high;
        std::vector<double> start(static_cast<std::size_t>(length)), end(start.size());
        std::int32_t from = 0;
        for (const std::int32_t to : {length + 1, 1000, 2001, 3000}) {
            const std::int32_t first = from == 0 ? 0 : from - length;
            const qtv::smoothed_ring ring{from == 0 ? nullptr : start.data(), end.data()};
            float* prices = parts.data() + first;
            qtv::compute_part(nullptr, prices, s.low.data() + first, length, to - first, prices, ring);
            start = end;
            from = to;
        }
        std::string difference;
        EXPECT_TRUE(qtv_test::same_bits(whole, parts, &difference)) << "length " << length << ": " << difference;
    }
}

}  // namespace
