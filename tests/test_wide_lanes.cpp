// Eight lanes a row (AVX-512): where the plan puts them and where it gives
// way to four, rows on a cache line, and the short runs the chunks take
// after the parallel lanes back off, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dispatch/plan.h"
#include "driver/chunk_layout.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"
#include "series.h"

#if defined(QTV_X86_AVX512)
namespace {

using qtv_test::implementations;
using qtv_test::runs_here;

qtv::implementation wide() {
    for (const qtv::implementation& i : implementations()) {
        if (i.lanes == 8) return i;
    }
    ADD_FAILURE() << "no implementation of eight lanes";
    return implementations().back();
}

TEST(WideLanes, RowsStartOnACacheLine) {
    EXPECT_EQ(qtv::row_boundary(8), 64);
    EXPECT_EQ(qtv::row_boundary(4), 32);
    std::vector<double> block(64);
    for (std::size_t offset = 0; offset < 8; ++offset) {
        double* start = block.data() + offset;
        const double* rows = qtv::aligned_rows(start, 8);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows) % 64, 0u) << offset;
        EXPECT_LE(rows - start, qtv::row_padding(8)) << offset;
    }
}

// Eight lanes of one output row each, and their padding, within the
// block's bound: one bar fewer and the forced kernel cannot take the call.
TEST(WideLanes, EightLanesWhereTheyAndTheirPaddingFit) {
    const qtv::implementation eight = wide();
    for (const std::int32_t length : {1, 14, 100}) {
        const std::int32_t fitting = 8 * length + qtv::row_padding(8);
        std::vector<float> prices(static_cast<std::size_t>(fitting), 1.0f), output(prices.size());
        const qtv::plan p = qtv::plan_call(&eight, prices.data(), prices.data(), length, fitting, output.data());
        EXPECT_STREQ(p.implementation.name, eight.name) << length;
        EXPECT_LE(p.block_doubles, static_cast<std::size_t>(fitting) + static_cast<std::size_t>(length)) << length;
        const qtv::plan short_one =
            qtv::plan_call(&eight, prices.data(), prices.data(), length, fitting - 1, output.data());
        EXPECT_STREQ(short_one.implementation.name, "portable") << length;
    }
}

// The certified window's scratch grows with the lanes: a history with room
// for four lanes' but not eight's, in any number of pieces, goes to the
// four-lane kernel, certified, instead of eight lanes summed literally; so
// does one where only four lanes' runs hold the parallel lanes' estimate.
// Where both have them, eight lanes.
TEST(WideLanes, FourLanesTakeTheCertifiedWindowWhereEightLeaveItNoRoom) {
    const qtv::implementation eight = wide();
    if (!runs_here(eight)) GTEST_SKIP() << "no AVX-512 here";
    struct expected {
        std::int32_t length, bar_count;
        const char* implementation;
    };
    for (const expected e : {expected{500, 6000, "avx2"}, expected{1000, 200000, "avx2"},
                             expected{500, 200000, "avx512"}}) {
        const std::string where = std::to_string(e.bar_count) + " bars, length " + std::to_string(e.length);
        std::vector<float> prices(static_cast<std::size_t>(e.bar_count), 1.0f), output(prices.size());
        const qtv::plan p = qtv::plan_call(nullptr, prices.data(), prices.data(), e.length, e.bar_count, output.data());
        EXPECT_STREQ(p.implementation.name, e.implementation) << where;
        EXPECT_TRUE(p.certified()) << where;
        EXPECT_LE(p.block_doubles, static_cast<std::size_t>(e.bar_count) + static_cast<std::size_t>(e.length)) << where;
    }
}

// Series whose parallel lanes back off (exactly periodic, standing still)
// over many chunks: the chunks after the back-off take the short runs, and
// every bar keeps the reference's bits across the change of run.
TEST(WideLanes, ShortRunsAfterTheParallelLanesBackOffMatchTheReference) {
    const qtv::implementation eight = wide();
    if (!runs_here(eight)) GTEST_SKIP() << "no AVX-512 here";
    constexpr std::int32_t bar_count = 60000;
    for (const qtv_test::kind k : {qtv_test::kind::tiled, qtv_test::kind::flat_stretch, qtv_test::kind::zigzag}) {
        const qtv_test::series s = qtv_test::make_series(k, bar_count);
        for (const std::int32_t length : {14, 40}) {
            std::vector<float> expected(bar_count, -1.0f), actual(bar_count, -1.0f);
            qtv::reference(s.high.data(), s.low.data(), length, bar_count, expected.data());
            const qtv::plan planned =
                qtv::plan_call(&eight, s.high.data(), s.low.data(), length, bar_count, actual.data());
            EXPECT_GT(planned.plain_run, 0) << qtv_test::name(k) << " length " << length;
            EXPECT_LT(planned.plain_run, planned.run) << qtv_test::name(k) << " length " << length;
            qtv::compute_with(eight, s.high.data(), s.low.data(), length, bar_count, actual.data());
            ASSERT_EQ(std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)), 0)
                << qtv_test::name(k) << " length " << length;
        }
    }
}

}  // namespace
#endif
