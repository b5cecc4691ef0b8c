// The live feed under the host's floating-point settings: every entry of
// qtv::stream computes in the call's environment and hands the host's
// back, as the whole-history call does.  The hostile settings unmask
// every exception, so an operation outside the guard (the factor
// 1 / length of a member initialiser: a division by zero at length 0, an
// inexact quotient at 7) ends the test program with SIGFPE; they also
// round other ways, so one that is not guarded gives other bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "host_environment.h"
#include "stream/stream.h"

namespace {

using namespace qtv_test;

std::uint32_t bits_of(float value) {
    std::uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// What every entry of the stream gives over a history: the bits of each
// value of an update and of a revision (the bar's prices changed, then
// back), a copy's, a restored state's and a stream started from the
// history's next value, the saved state's bytes, and after a reset the
// values again.  Nothing here computes in floating point but the stream.
struct trace {
    std::vector<std::uint32_t> values;
    std::vector<std::uint8_t> state;
    std::uint32_t written = 0;  // which of the values were written, a bit each, folded
};

trace feed_everything(const series& prices, const series& revisions, std::int32_t length) {
    trace t;
    const auto bars = static_cast<std::int64_t>(prices.high.size());
    const auto record = [&t](bool written, float value) {
        t.values.push_back(written ? bits_of(value) : 0u);
        t.written = t.written * 3u + static_cast<std::uint32_t>(written);
    };
    qtv::stream feed(length);
    float value = 0.0f;
    for (std::int64_t bar = 0; bar < bars; ++bar) {
        const auto at = static_cast<std::size_t>(bar);
        if (bar % 5 == 3) {
            record(feed.update(revisions.high[at], revisions.low[at], value), value);
            record(feed.revise(prices.high[at], prices.low[at], value), value);
        } else {
            record(feed.update(prices.high[at], prices.low[at], value), value);
        }
    }
    const std::size_t last = prices.high.size() - 1;
    qtv::stream twin(feed);
    record(twin.update(revisions.high[last], revisions.low[last], value), value);
    t.state.resize(feed.state_size());
    feed.save(t.state.data());
    qtv::stream restored(t.state.data(), t.state.size());
    record(restored.update(revisions.high[last], revisions.low[last], value), value);
    qtv::stream started(length, prices.high.data(), prices.low.data(), bars);
    record(started.update(revisions.high[last], revisions.low[last], value), value);
    feed.reset();
    for (std::size_t bar = 0; bar < 3 * static_cast<std::size_t>(length > 0 ? length : 1) && bar < last; ++bar) {
        record(feed.update(prices.high[bar], prices.low[bar], value), value);
    }
    return t;
}

#if defined(QTV_TEST_ENVIRONMENT)
struct environment_case {
    kind k;
    std::int32_t length;
};

class StreamEnvironment : public ::testing::TestWithParam<environment_case> {};

// Lengths on both sides of the one from which the window goes by the
// bound (the tables and the bound are formed then, in double-double), 0
// and 7 (the factor's division by zero and inexact quotient); subnormal
// prices show flush-to-zero, the zigzag every rounding, infinities and
// wild bit patterns an unmasked exception.
TEST_P(StreamEnvironment, HostSettingsChangeNothing) {
    const environment_case c = GetParam();
    const std::int32_t bars = 4 * (c.length > 10 ? c.length : 10) + 9;
    const series prices = make_series(c.k, bars);
    const series revisions = make_series(kind::random_walk, bars);
    const trace expected = feed_everything(prices, revisions, c.length);
    for (const hostile& environment : hostile_environments) {
        trace actual;
        const observed after = under(environment, [&] { actual = feed_everything(prices, revisions, c.length); });
        expect_restored(after, environment, "stream");
        EXPECT_EQ(actual.written, expected.written) << environment.name;
        ASSERT_EQ(actual.values.size(), expected.values.size()) << environment.name;
        for (std::size_t i = 0; i < expected.values.size(); ++i) {
            ASSERT_EQ(actual.values[i], expected.values[i]) << environment.name << " value " << i;
        }
        EXPECT_TRUE(actual.state == expected.state) << environment.name << ": the saved state differs";
    }
}

std::string environment_case_name(const ::testing::TestParamInfo<environment_case>& info) {
    const std::int32_t length = info.param.length;
    return std::string(name(info.param.k)) + "_" + (length < 0 ? "minus_" : "") + std::to_string(length < 0 ? -length : length);
}

INSTANTIATE_TEST_SUITE_P(All, StreamEnvironment,
                         ::testing::Values(environment_case{kind::random_walk, 0}, environment_case{kind::random_walk, -3},
                                           environment_case{kind::random_walk, 1}, environment_case{kind::random_walk, 7},
                                           environment_case{kind::subnormal, 14}, environment_case{kind::zigzag, 31},
                                           environment_case{kind::random_walk, 32}, environment_case{kind::subnormal, 40},
                                           environment_case{kind::with_infinity, 50}, environment_case{kind::wild, 64},
                                           environment_case{kind::zigzag, 100}),
                         environment_case_name);

// A host that rounds upward, at length 7: one rise, then flat bars.  The
// factor 1 / 7 rounded upward is one unit above the call's, and by bar 130
// the value is one unit of the float below the call's.
TEST(StreamEnvironment, RoundingUpwardInTheHostGivesTheCallsBits) {
    constexpr std::int32_t length = 7, bars = 131;
    series prices{std::vector<float>(bars, 0x1.00f4c6p+0f), std::vector<float>(bars, 0.5f)};
    prices.high[0] = 1.0f;
    std::vector<float> call(bars, 0.0f);
    qtv::compute(prices.high.data(), prices.low.data(), length, bars, call.data());
    ASSERT_EQ(bits_of(call[130]), 0x2c0d4172u);
    for (const hostile& environment : hostile_environments) {
        std::vector<std::uint32_t> values(bars, 0u);
        std::vector<std::uint32_t> started(1, 0u);
        const observed after = under(environment, [&] {
            qtv::stream feed(length);
            float value = 0.0f;
            for (std::int32_t bar = 0; bar < bars; ++bar) {
                const auto at = static_cast<std::size_t>(bar);
                if (feed.update(prices.high[at], prices.low[at], value)) values[at] = bits_of(value);
            }
            // The same feed from the history but for its last bar.
            qtv::stream from(length, prices.high.data(), prices.low.data(), bars - 1);
            if (from.update(prices.high[bars - 1], prices.low[bars - 1], value)) started[0] = bits_of(value);
        });
        expect_restored(after, environment, "stream");
        for (std::int32_t bar = length; bar < bars; ++bar) {
            const auto at = static_cast<std::size_t>(bar);
            ASSERT_EQ(values[at], bits_of(call[at])) << environment.name << " bar " << bar;
        }
        EXPECT_EQ(started[0], bits_of(call[130])) << environment.name;
    }
}
#endif

// A stream that is not ready (a refused state) has no state: its size is
// 0 and saving it writes nothing.
TEST(StreamState, AStreamNotReadyHasNoState) {
    const std::vector<std::uint8_t> garbage(200, 0x5A);
    const qtv::stream refused(garbage.data(), garbage.size());
    ASSERT_FALSE(refused.ready());
    EXPECT_EQ(refused.state_size(), 0u);
    std::vector<std::uint8_t> untouched(16, 0xA5);
    refused.save(untouched.data());
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 0xA5));
    refused.save(nullptr);
    const qtv::stream copy(refused);
    EXPECT_FALSE(copy.ready());
    EXPECT_EQ(copy.state_size(), 0u);
}

}  // namespace
