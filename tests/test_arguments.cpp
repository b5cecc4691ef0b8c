// What a caller may pass besides a plain history: an output over the
// prices themselves, null arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "reference/reference.h"

namespace {

using namespace qtv_test;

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

}  // namespace
