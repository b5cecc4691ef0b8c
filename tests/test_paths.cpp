// Every build's first implementation has every path: the generic build's
// as much as the vector ones' (the parallel first stage, the movement a row
// at a time, the literal window that completes the next chunk's first
// stage, the certified window), and the plan takes them where they pay.
// The values on those paths are checked over the case table
// (test_reference.cpp, test_chunks.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "dispatch/plan.h"
#include "implementations.h"

namespace {

TEST(Paths, TheFirstImplementationHasEveryKernel) {
    const std::vector<qtv::implementation> list = qtv_test::implementations();
    ASSERT_GE(list.size(), 2u) << "a fast implementation before the portable one";
    const qtv::implementation& first = list.front();
    EXPECT_TRUE(first.lanes == 4 || first.lanes == 8) << first.name;
    EXPECT_NE(first.window, nullptr) << first.name;
    EXPECT_NE(first.window_smoothing, nullptr) << first.name;
    EXPECT_NE(first.movement, nullptr) << first.name;
    EXPECT_NE(first.movement_rows, nullptr) << first.name;
    EXPECT_NE(first.start_parallel, nullptr) << first.name;
    EXPECT_NE(first.smooth_parallel, nullptr) << first.name;
    EXPECT_NE(first.window_parallel, nullptr) << first.name;
    EXPECT_NE(first.certified_window, nullptr) << first.name;
}

// Every implementation with every path, the first's and (where the first
// has eight lanes) the one of four after it.
TEST(Paths, ThePlanTakesThemWhereTheyPay) {
    std::vector<float> prices(200000, 1.0f), output(200000);
    // (Whether long windows take parallel lanes is the plan's to tune:
    // not held here.)
    enum lanes { parallel, either };
    struct expected {
        std::int32_t length;
        lanes first_stage;
        bool certified;
        int buffers;
    };
    // At 1000 one buffer of four lanes or of eight holds the certified
    // window's runs for the parallel lanes and two literal chunks.
    const expected four[] = {{14, parallel, false, 2}, {100, parallel, true, 2}, {1000, either, true, 1}};
    const expected eight[] = {{14, parallel, false, 2}, {100, parallel, true, 2}, {1000, either, true, 1}};
    for (const qtv::implementation& first : qtv_test::implementations()) {
        if (first.certified_window == nullptr || first.start_parallel == nullptr) continue;
        for (const expected& c : first.lanes == 8 ? eight : four) {
            const qtv::plan p = qtv::plan_call(&first, prices.data(), prices.data(), c.length, 200000, output.data());
            ASSERT_EQ(p.route, qtv::plan::route_kind::laned) << c.length;
            EXPECT_STREQ(p.implementation.name, first.name) << c.length;
            if (c.first_stage != either) {
                EXPECT_EQ(p.parallel(), c.first_stage == parallel) << first.name << " at length " << c.length;
            }
            EXPECT_EQ(p.certified(), c.certified) << first.name << " at length " << c.length;
            EXPECT_EQ(p.buffers, c.buffers) << first.name << " at length " << c.length;
        }
    }
}

}  // namespace
