// The dispatcher's choice of an implementation, its list, and the plan of a
// call: its routes at the argument edges and the block it asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "dispatch/plan.h"
#include "implementations.h"
#include "tuning.h"

namespace {

using namespace qtv_test;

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
    using route_kind = qtv::plan::route_kind;
    std::vector<float> prices(4000, 1.0f), other(4000, 1.0f), output(4000);
    const float* high = prices.data();
    const float* low = other.data();
    const struct {
        std::int32_t length, bar_count;
        const float* output;
        route_kind expected;
    } cases[] = {
        {14, 1, output.data(), route_kind::nothing},    {14, 14, output.data(), route_kind::nothing},
        {14, 100, nullptr, route_kind::nothing},        {0, 100, output.data(), route_kind::zeros},
        {-5, 2, output.data(), route_kind::zeros},      {14, 100, prices.data(), route_kind::bar_by_bar},
        {14, 100, other.data() + 50, route_kind::bar_by_bar}, {14, 100, prices.data() + 100, route_kind::laned},
        {1, 2, output.data(), route_kind::laned},       {3999, 4000, output.data(), route_kind::laned},
    };
    for (const auto& c : cases) {
        const qtv::plan p = qtv::plan_call(nullptr, high, low, c.length, c.bar_count, c.output);
        EXPECT_EQ(p.route, c.expected) << c.length << " x " << c.bar_count;
        EXPECT_EQ(p.block_doubles == 0, c.expected == route_kind::nothing || c.expected == route_kind::zeros);
    }
    for (const qtv::implementation& forced : implementations()) {
        for (const std::int32_t bar_count : {2, 3, 30, 300, 3000, 4000}) {
            for (const std::int32_t length : {1, 2, 14, 100, 1000, bar_count - 1}) {
                if (length < 1 || length >= bar_count) continue;
                for (const qtv::implementation* chosen : {static_cast<const qtv::implementation*>(nullptr), &forced}) {
                    const qtv::plan p = qtv::plan_call(chosen, high, low, length, bar_count, output.data());
                    ASSERT_EQ(p.route, route_kind::laned);
                    EXPECT_LE(p.block_doubles, static_cast<std::size_t>(bar_count) + static_cast<std::size_t>(length))
                        << length << " x " << bar_count;
                    EXPECT_GE(p.run, 1);
                    if (chosen != nullptr && std::string(p.implementation.name) != chosen->name) {
                        // Only where the forced one's lanes do not fit.
                        EXPECT_STREQ(p.implementation.name, "portable");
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
    EXPECT_STREQ(p.implementation.name, "sse2");
}
#endif

}  // namespace
