// Neighbouring histories of a table whose bars lie by rows, computed a row
// of the table at a time (compute_table): each column's outputs must be the
// call's on that column alone, bit for bit, and nothing outside them be
// written, on every implementation that has the route.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "implementations.h"
#include "series.h"

namespace {

using qtv_test::kind;

struct table_case {
    std::int32_t length;
    std::int32_t bars;
};

// The table's columns are series of kinds taken in turn from `kinds`, each
// with a seed of its own (a later start in a longer series), laid out by
// rows with `pad` unused floats after each row.
struct table {
    std::vector<float> high, low;
    std::ptrdiff_t stride;
    std::vector<qtv_test::series> columns;
};

table make_table(const std::vector<kind>& kinds, std::int32_t columns, std::int32_t bars, std::int32_t pad) {
    table t;
    t.stride = columns + pad;
    t.high.assign(static_cast<std::size_t>(t.stride) * static_cast<std::size_t>(bars), -1.0f);
    t.low = t.high;
    for (std::int32_t k = 0; k < columns; ++k) {
        const qtv_test::series whole = qtv_test::make_series(kinds[static_cast<std::size_t>(k) % kinds.size()], bars + 7 * k);
        qtv_test::series s;
        s.high.assign(whole.high.begin() + 7 * k, whole.high.end());
        s.low.assign(whole.low.begin() + 7 * k, whole.low.end());
        for (std::int32_t i = 0; i < bars; ++i) {
            t.high[static_cast<std::size_t>(i * t.stride + k)] = s.high[static_cast<std::size_t>(i)];
            t.low[static_cast<std::size_t>(i * t.stride + k)] = s.low[static_cast<std::size_t>(i)];
        }
        t.columns.push_back(s);
    }
    return t;
}

void check_table(const qtv::implementation& implementation, const std::vector<kind>& kinds, std::int32_t groups,
                 const table_case& c) {
    const std::int32_t columns = groups * implementation.lanes;
    const table t = make_table(kinds, columns, c.bars, 3);
    // Output columns a little apart, with a gap the route must not touch.
    const std::ptrdiff_t output_stride = c.bars + 5;
    std::vector<float> output = qtv_test::sentinel_filled(static_cast<std::int32_t>(output_stride * columns));
    ASSERT_TRUE(qtv::compute_table(implementation, t.high.data(), t.low.data(), t.stride, columns, c.length, c.bars,
                                   output.data(), output_stride));
    for (std::int32_t k = 0; k < columns; ++k) {
        const qtv_test::series& s = t.columns[static_cast<std::size_t>(k)];
        std::vector<float> expected(static_cast<std::size_t>(output_stride));
        for (std::int32_t i = 0; i < output_stride; ++i) {
            expected[static_cast<std::size_t>(i)] = output[static_cast<std::size_t>(k * output_stride + i)];
        }
        // The call on the column alone, over the same sentinels: bars
        // before length and the gap stay as they were.
        std::vector<float> alone(expected.size());
        for (std::int32_t i = 0; i < output_stride; ++i) {
            const std::uint32_t pattern = qtv_test::sentinel(static_cast<std::int32_t>(k * output_stride + i));
            std::memcpy(&alone[static_cast<std::size_t>(i)], &pattern, sizeof pattern);
        }
        qtv::compute(s.high.data(), s.low.data(), c.length, c.bars, alone.data());
        std::string difference;
        EXPECT_TRUE(qtv_test::same_bits(alone, expected, &difference))
            << implementation.name << ", " << groups << " groups, column " << k << " ("
            << qtv_test::name(kinds[static_cast<std::size_t>(k) % kinds.size()]) << "), length " << c.length << ", "
            << c.bars << " bars: " << difference;
    }
}

std::vector<qtv::implementation> with_tables() {
    std::vector<qtv::implementation> found;
    for (const qtv::implementation& i : qtv_test::implementations()) {
        if (i.first_stage_table != nullptr && qtv_test::runs_here(i)) found.push_back(i);
    }
    return found;
}

// Lengths on both sides of the certified window's shortest, chunks of one
// row to several (the run is at least 2,048 rows and four lengths), a last
// chunk of one row, and heads longer than a chunk's rows.
const std::vector<table_case> cases = {
    {1, 2}, {1, 300}, {2, 3}, {14, 15}, {14, 16}, {14, 2000}, {14, 2048 + 15}, {14, 2048 + 14 + 1},
    {14, 3 * 2048 + 100}, {47, 5000}, {48, 5000}, {100, 9000}, {500, 2001}, {500, 4600}, {1000, 9100},
};

const std::vector<kind> all_kinds = {kind::random_walk,   kind::zigzag,  kind::with_nan, kind::with_infinity,
                                     kind::huge,          kind::subnormal, kind::wild,   kind::tiled,
                                     kind::flat_stretch,  kind::octaves, kind::ties,     kind::outside,
                                     kind::constant,      kind::rising,  kind::falling,  kind::inside};

TEST(Table, ColumnsAreTheirOwnCalls) {
    const auto found = with_tables();
    if (found.empty()) GTEST_SKIP() << "no implementation of this build and CPU has the table route";
    for (const qtv::implementation& implementation : found) {
        for (const std::int32_t groups : {1, 2, 3, 4, 5, 9}) {
            for (const table_case& c : cases) check_table(implementation, all_kinds, groups, c);
        }
    }
}

// Doubles are rounded to the nearest float as they are read: halfway and
// near-halfway values between two floats, values beyond the float range
// and below its smallest subnormal, NaN payloads, -0.0; each column as the
// call on its prices cast to float.
TEST(Table, DoublesAsTheirFloats) {
    const auto found = with_tables();
    if (found.empty()) GTEST_SKIP() << "no implementation of this build and CPU has the table route";
    const double special[] = {3.5e38, -1e39, 3.4028235677973366e38, 1e-46, -1e-45, -0.0, INFINITY, NAN};
    for (const qtv::implementation& implementation : found) {
        const std::int32_t columns = 3 * implementation.lanes, bars = 3000, length = 100;
        const table t = make_table({kind::random_walk, kind::zigzag, kind::octaves}, columns, bars, 1);
        std::vector<double> high(t.high.begin(), t.high.end()), low(t.low.begin(), t.low.end());
        qtv_test::lcg64 random(7);
        for (std::size_t i = 0; i < high.size(); ++i) {
            const double step = std::nextafter(static_cast<float>(high[i]), INFINITY) - static_cast<float>(high[i]);
            const std::uint64_t pick = random.next() >> 56;
            if (pick < 40) high[i] += step * (pick < 20 ? 0.5 : 0.5 - 0x1p-20);
            else if (pick < 44) low[i] = special[pick - 40 + 4 * (i % 2)];
        }
        const std::ptrdiff_t output_stride = bars;
        std::vector<float> output = qtv_test::sentinel_filled(columns * bars);
        ASSERT_TRUE(qtv::compute_table(implementation, high.data(), low.data(), t.stride, columns, length, bars,
                                       output.data(), output_stride));
        for (std::int32_t k = 0; k < columns; ++k) {
            std::vector<float> h(static_cast<std::size_t>(bars)), l(h.size());
            for (std::int32_t i = 0; i < bars; ++i) {
                h[static_cast<std::size_t>(i)] = static_cast<float>(high[static_cast<std::size_t>(i * t.stride + k)]);
                l[static_cast<std::size_t>(i)] = static_cast<float>(low[static_cast<std::size_t>(i * t.stride + k)]);
            }
            std::vector<float> alone(static_cast<std::size_t>(bars));
            for (std::int32_t i = 0; i < bars; ++i) alone[static_cast<std::size_t>(i)] = output[static_cast<std::size_t>(k * bars + i)];
            std::vector<float> expected = alone;
            qtv::compute(h.data(), l.data(), length, bars, expected.data());
            std::string difference;
            EXPECT_TRUE(qtv_test::same_bits(expected, alone, &difference))
                << implementation.name << ", column " << k << ": " << difference;
        }
    }
}

// A table cut into parts by rows: the first computed from bar 0, each
// after it from the rings the one before ended with, gives each column
// the whole call's outputs, and its last rings are the column's smoothed
// values (as the call without the table route hands them on,
// compute_part).  Rings estimated from bar 1 are exact (bar 0's 0.0); from
// later bars they are the recurrence from 0.0 there, the same as one
// column's call from that bar.
TEST(Table, PartsFromRings) {
    const auto found = with_tables();
    if (found.empty()) GTEST_SKIP() << "no implementation of this build and CPU has the table route";
    for (const qtv::implementation& implementation : found) {
        const std::int32_t columns = 3 * implementation.lanes, bars = 5000;
        const table t = make_table({kind::random_walk, kind::with_nan, kind::octaves, kind::wild}, columns, bars, 2);
        for (const std::int32_t length : {1, 14, 300}) {
            for (const std::int32_t cut : {length, length + 1, 2100, bars - 1}) {
                std::vector<float> output = qtv_test::sentinel_filled(columns * bars);
                // (Rings not written stay NaN.)
                std::vector<double> first_end(static_cast<std::size_t>(columns * length), NAN);
                std::vector<double> last_end(first_end.size(), NAN), estimated(first_end.size(), NAN);
                if (cut > length) {
                    ASSERT_TRUE(qtv::compute_table(implementation, t.high.data(), t.low.data(), t.stride, columns,
                                                   length, cut, output.data(), bars, {nullptr, first_end.data()}));
                }
                ASSERT_TRUE(qtv::estimate_table_rings(implementation, t.high.data(), t.low.data(), t.stride, columns,
                                                      length, 1, cut, estimated.data()));
                if (cut > length) EXPECT_EQ(0, std::memcmp(first_end.data(), estimated.data(), first_end.size() * 8));
                const std::ptrdiff_t part = std::ptrdiff_t{cut - length} * t.stride;
                ASSERT_TRUE(qtv::compute_table(implementation, t.high.data() + part, t.low.data() + part, t.stride,
                                               columns, length, bars - cut + length, output.data() + (cut - length),
                                               bars, {estimated.data(), last_end.data()}));
                for (std::int32_t k = 0; k < columns; ++k) {
                    const qtv_test::series& s = t.columns[static_cast<std::size_t>(k)];
                    std::vector<float> expected(output.begin() + k * bars, output.begin() + (k + 1) * bars);
                    std::vector<float> alone = expected;
                    std::vector<double> end(static_cast<std::size_t>(length));
                    ASSERT_TRUE(qtv::compute_part(&implementation, s.high.data(), s.low.data(), length, bars,
                                                  alone.data(), {nullptr, end.data()}));
                    std::string difference;
                    EXPECT_TRUE(qtv_test::same_bits(alone, expected, &difference))
                        << implementation.name << ", length " << length << ", cut " << cut << ", column " << k
                        << ": " << difference;
                    EXPECT_EQ(0, std::memcmp(end.data(), last_end.data() + k * length, end.size() * 8))
                        << implementation.name << ", length " << length << ", cut " << cut << ", column " << k;
                }
            }
        }
        // From bar 1000: one column's recurrence from 0.0 at bar 999.
        const std::int32_t length = 14;
        std::vector<double> estimated(static_cast<std::size_t>(columns * length));
        ASSERT_TRUE(qtv::estimate_table_rings(implementation, t.high.data(), t.low.data(), t.stride, columns, length,
                                              1000, 1200, estimated.data()));
        for (std::int32_t k = 0; k < columns; ++k) {
            const qtv_test::series& s = t.columns[static_cast<std::size_t>(k)];
            std::vector<float> h(s.high.begin() + 999, s.high.begin() + 1200), l(s.low.begin() + 999, s.low.begin() + 1200);
            std::vector<float> alone(h.size());
            std::vector<double> end(static_cast<std::size_t>(length));
            ASSERT_TRUE(qtv::compute_part(&implementation, h.data(), l.data(), length, static_cast<std::int32_t>(h.size()),
                                          alone.data(), {nullptr, end.data()}));
            EXPECT_EQ(0, std::memcmp(end.data(), estimated.data() + k * length, end.size() * 8)) << "column " << k;
        }
        // Arguments it refuses: a first bar past the ring's first, before 1.
        EXPECT_FALSE(qtv::estimate_table_rings(implementation, t.high.data(), t.low.data(), t.stride, columns, length,
                                               1200 - length + 2, 1200, estimated.data()));
        EXPECT_FALSE(qtv::estimate_table_rings(implementation, t.high.data(), t.low.data(), t.stride, columns, length,
                                               0, 1200, estimated.data()));
    }
}

TEST(Table, RefusesWhatItDoesNotCover) {
    const auto found = with_tables();
    if (found.empty()) GTEST_SKIP() << "no implementation of this build and CPU has the table route";
    const qtv::implementation& implementation = found.front();
    const std::int32_t lanes = implementation.lanes;
    const table t = make_table({kind::random_walk}, lanes * 2, 100, 0);
    std::vector<float> output = qtv_test::sentinel_filled(100 * lanes * 2);
    const std::vector<float> before = output;
    const auto refused = [&](std::int32_t columns, std::int32_t length, std::int32_t bars) {
        return !qtv::compute_table(implementation, t.high.data(), t.low.data(), t.stride, columns, length, bars,
                                   output.data(), 100);
    };
    if (lanes > 1) EXPECT_TRUE(refused(lanes + 1, 14, 100));  // not whole groups
    EXPECT_TRUE(refused(0, 14, 100));
    EXPECT_TRUE(refused(lanes, 0, 100));
    EXPECT_TRUE(refused(lanes, 100, 100));  // no output bar
    // Output strides no window kernel takes as a lane stride (those the
    // build's ptrdiff_t holds: a 32-bit one holds no INT32_MAX + 1).
    for (const std::int64_t stride : {std::int64_t{0}, std::int64_t{INT32_MAX} + 1, -std::int64_t{INT32_MAX} - 1}) {
        if (stride < PTRDIFF_MIN || stride > PTRDIFF_MAX) continue;
        EXPECT_FALSE(qtv::compute_table(implementation, t.high.data(), t.low.data(), t.stride, lanes, 14, 100,
                                        output.data(), static_cast<std::ptrdiff_t>(stride)))
            << stride;
    }
    std::string difference;
    EXPECT_TRUE(qtv_test::same_bits(before, output, &difference)) << difference;
    qtv::implementation without = implementation;
    without.first_stage_table = nullptr;
    EXPECT_FALSE(qtv::compute_table(without, t.high.data(), t.low.data(), t.stride, lanes, 14, 100, output.data(), 100));
}

}  // namespace
