// The host's floating-point status flags around a call: the flags it had
// raised are still raised after it, and the flags the call raises itself
// (inexact on nearly every bar, invalid for an infinite price, whose
// difference with the bar before is inf - inf) are not left behind.  On
// x86 that is MXCSR and the x87 status word, on 64-bit Arm FPSR, elsewhere
// the C library's environment: one test for all of them, through <cfenv>.
#include <gtest/gtest.h>

#include <cfenv>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"
#include "stream/stream.h"

namespace {

using namespace qtv_test;

struct host_flags {
    const char* name;
    int raised;
};

std::string flag_names(int flags) {
    std::string names;
    const struct {
        int flag;
        const char* name;
    } all[] = {{FE_INEXACT, "inexact"}, {FE_INVALID, "invalid"}, {FE_DIVBYZERO, "divide-by-zero"},
               {FE_OVERFLOW, "overflow"}, {FE_UNDERFLOW, "underflow"}};
    for (const auto& f : all) {
        if (flags & f.flag) names += std::string(names.empty() ? "" : " ") + f.name;
    }
    return names.empty() ? "none" : names;
}

// The flags after `call`, started from exactly `raised`.
template <class Call>
int flags_around(int raised, Call call) {
    std::feclearexcept(FE_ALL_EXCEPT);
    if (raised != 0) std::feraiseexcept(raised);
    call();
    const int after = std::fetestexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    return after;
}

class HostFlags : public ::testing::TestWithParam<host_flags> {};

// Histories that reach every path of a call (the dispatcher's choice below
// and above the work from which it asks the CPU, the parallel first stage,
// the certified window) with prices that raise invalid, and a walk that
// raises inexact alone.
TEST_P(HostFlags, ComeBackAsTheHostLeftThem) {
    const host_flags host = GetParam();
    const test_case cases[] = {{kind::with_infinity, 5, 200},   {kind::with_infinity, 14, 9000},
                               {kind::with_infinity, 100, 9000}, {kind::random_walk, 14, 9000},
                               {kind::random_walk, 200, 9000},   {kind::random_walk, 0, 50}};
    for (const test_case& c : cases) {
        const series prices = make_series(c.k, c.bar_count + slack);
        std::vector<float> output = sentinel_filled(c.bar_count + slack);
        // The fixture raises what it should: the literal computation, run
        // without a guard, leaves the flags the call must not.
        const int literal = flags_around(0, [&] {
            qtv::reference(prices.high.data(), prices.low.data(), c.length, c.bar_count, output.data());
        });
        if (c.length > 0) ASSERT_NE(literal & FE_INEXACT, 0) << case_name(c);
        if (c.k == kind::with_infinity) ASSERT_NE(literal & FE_INVALID, 0) << case_name(c);
        // What raising the host's flags leaves by itself (a C library may
        // raise inexact with overflow, as the operations that overflow do).
        const int expected = flags_around(host.raised, [] {});
        const auto check = [&](const std::string& path, auto call) {
            const int after = flags_around(host.raised, call);
            EXPECT_EQ(after, expected) << case_name(c) << " " << path << ": flags " << flag_names(after)
                                       << ", the host's " << flag_names(expected);
        };
        check("compute",
              [&] { qtv::compute(prices.high.data(), prices.low.data(), c.length, c.bar_count, output.data()); });
        for (const qtv::implementation& i : implementations()) {
            if (!runs_here(i)) continue;
            check(i.name, [&] {
                qtv::compute_with(i, prices.high.data(), prices.low.data(), c.length, c.bar_count, output.data());
            });
        }
        // Storage sharing: the bar-by-bar route.
        std::vector<float> shared = prices.high;
        check("storage sharing",
              [&] { qtv::compute(shared.data(), prices.low.data(), c.length, c.bar_count, shared.data()); });
        // The live feed, under the same guard: built, fed, revised, built
        // from the history.
        check("stream", [&] {
            qtv::stream feed(c.length);
            float value = 0.0f;
            for (std::int32_t bar = 0; bar < c.bar_count; ++bar) {
                feed.update(prices.high[bar], prices.low[bar], value);
                feed.revise(prices.high[bar], prices.low[bar], value);
            }
            const qtv::stream started(c.length, prices.high.data(), prices.low.data(), c.bar_count);
        });
    }
}

const host_flags host_flag_sets[] = {
    {"none", 0},
    {"inexact", FE_INEXACT},
    {"invalid_and_divide_by_zero", FE_INVALID | FE_DIVBYZERO},
    {"overflow_and_underflow", FE_OVERFLOW | FE_UNDERFLOW},
    {"all", FE_INEXACT | FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW},
};

INSTANTIATE_TEST_SUITE_P(All, HostFlags, ::testing::ValuesIn(host_flag_sets),
                         [](const ::testing::TestParamInfo<host_flags>& info) { return std::string(info.param.name); });

}  // namespace
