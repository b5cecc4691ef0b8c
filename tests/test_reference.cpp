// The computation against the literal reference, bit for bit, over the
// case table: the dispatcher's choice and each implementation in its
// place, writing exactly the output bars.  The suites over the case table
// (case_suites.h) are instantiated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "case_suites.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"

namespace {

using namespace qtv_test;

// The fatal assertion needs a void function and returns from this helper alone, so the calling
// test carries on after a failure.
void expect_untouched_outside_outputs(const test_case& c, const std::vector<float>& output) {
    const std::int32_t first = first_output(c);
    const std::int32_t end = end_output(c);
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto index = static_cast<std::int32_t>(i);
        // The range is half open: with first 14 and end 20, elements 0 to 13 and 20 onward must
        // still hold the sentinel of their own index.
        if (index >= first && index < end) continue;
        ASSERT_EQ(bits(output[i]), sentinel(index)) << "element " << i << " was written";
    }
}

// Agreement alone would miss a stray write that both functions make with the same value, hence the
// second check against the sentinels.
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
    // Holds only while no genuine output has the bits of its bar's sentinel; an empty output range
    // passes without a check.
    for (std::int32_t i = first_output(c); i < end_output(c); ++i) {
        ASSERT_NE(bits(output[static_cast<std::size_t>(i)]), sentinel(i)) << "bar " << i << " not written";
    }
}

// gtest wants unique names of letters, digits and underscores, so implementation names must keep
// to these too.
std::string implementation_case_name(const ::testing::TestParamInfo<std::tuple<qtv::implementation, test_case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + case_name(std::get<1>(info.param));
}

// The whole call with each implementation in place of the dispatcher's
// choice.
class CallWithImplementation : public ::testing::TestWithParam<std::tuple<qtv::implementation, test_case>> {};

TEST_P(CallWithImplementation, MatchesReferenceBitForBit) {
    const qtv::implementation i = std::get<0>(GetParam());
    const test_case c = std::get<1>(GetParam());
    // Must come before the call, which could otherwise execute instructions this CPU lacks.
    if (!runs_here(i)) GTEST_SKIP() << i.name << " is not supported by this CPU";
    // A negative count is clamped for the storage alone, -5 leaving just the slack; the call still
    // gets the raw count.
    const std::int32_t storage = std::max(c.bar_count, 0) + slack;
    const series prices = make_series(c.k, storage);
    std::vector<float> actual = sentinel_filled(storage);
    qtv::compute_with(i, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
    std::string difference;
    EXPECT_TRUE(same_bits(run(qtv::reference, c), actual, &difference)) << difference;
}

// Pairs each implementation with each case, so 3 implementations and 100 cases would make 300
// tests.
INSTANTIATE_TEST_SUITE_P(All, CallWithImplementation,
                         ::testing::Combine(::testing::ValuesIn(implementations()), ::testing::ValuesIn(case_table())),
                         implementation_case_name);

std::string param_name(const ::testing::TestParamInfo<test_case>& info) { return case_name(info.param); }

// One instantiation also covers the CaseTable tests that other files of the same binary define,
// such as the stream's; repeating it there would run them again.
INSTANTIATE_TEST_SUITE_P(All, CaseTable, ::testing::ValuesIn(case_table()), param_name);
INSTANTIATE_TEST_SUITE_P(All, WindowCases, ::testing::ValuesIn(window_cases()), param_name);

}  // namespace
