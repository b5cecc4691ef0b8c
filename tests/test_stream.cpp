// The live feed (qtv::stream): every value, after any revisions, resets,
// checkpoints and restarts, bit for bit what the whole-history reference
// writes for that bar of the history with each bar's last prices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "case_suites.h"
#include "reference/reference.h"
#include "stream/stream.h"

namespace {

using namespace qtv_test;

// The reference over a history: bar i's value where it writes one.
struct expected_values {
    std::vector<float> values;
    explicit expected_values(const series& s, std::int32_t length) : values(sentinel_filled(static_cast<std::int32_t>(s.high.size()))) {
        qtv::reference(s.high.data(), s.low.data(), length, static_cast<std::int32_t>(s.high.size()), values.data());
    }
    bool written(std::size_t bar) const { return bits(values[bar]) != sentinel(static_cast<std::int32_t>(bar)); }
};

void expect_value(bool written, float value, const expected_values& expected, std::size_t bar, const std::string& what) {
    ASSERT_EQ(written, expected.written(bar)) << what << " bar " << bar;
    if (written) ASSERT_EQ(bits(value), bits(expected.values[bar])) << what << " bar " << bar;
}

std::vector<std::uint8_t> saved(const qtv::stream& s) {
    std::vector<std::uint8_t> bytes(s.state_size());
    s.save(bytes.data());
    return bytes;
}

struct stream_case {
    kind k;
    std::int32_t length;
    std::int32_t bars;
};

class StreamCases : public ::testing::TestWithParam<stream_case> {};

// Lengths about the one from which the window goes by the bound, pane
// ends of a few lengths, and the series that strain the bound (zigzag:
// nearly every window open; infinities: sums that are not finite, then
// finite again once they leave the window).
std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    for (const kind k : {kind::random_walk, kind::zigzag, kind::with_infinity, kind::with_nan, kind::flat_stretch,
                         kind::huge, kind::subnormal, kind::wild, kind::constant}) {
        for (const std::int32_t length : {-1, 0, 1, 2, 14, 31, 32, 33, 100, 257}) {
            cases.push_back({k, length, 3 * std::max(length, 10) + 7});
        }
    }
    return cases;
}

std::string stream_case_name(const ::testing::TestParamInfo<stream_case>& info) {
    const std::int32_t length = info.param.length;
    return std::string(name(info.param.k)) + "_length_" + (length < 0 ? "minus_" + std::to_string(-length) : std::to_string(length));
}

// Each bar first taken with other prices (another series' bar), revised
// up to three times, the last time with its own: the value after the last
// revision is the history's with its own prices; so is every update's of
// a stream fed the history's bars alone.
TEST_P(StreamCases, RevisionsGiveTheHistorysValues) {
    const stream_case c = GetParam();
    const series history = make_series(c.k, c.bars);
    const series decoys = make_series(kind::wild, c.bars);
    const expected_values expected(history, c.length);
    qtv::stream revised(c.length), plain(c.length);
    ASSERT_TRUE(revised.ready() && plain.ready());
    float value = 0.0f;
    EXPECT_FALSE(revised.revise(1.0f, 1.0f, value)) << "no bar to revise";
    for (std::size_t bar = 0; bar < history.high.size(); ++bar) {
        const std::size_t revisions = bar % 4;
        bool written = revised.update(revisions ? decoys.high[bar] : history.high[bar],
                                      revisions ? decoys.low[bar] : history.low[bar], value);
        for (std::size_t r = 1; r <= revisions; ++r) {
            const bool last = r == revisions;
            written = revised.revise(last ? history.high[bar] : decoys.high[(bar + r) % decoys.high.size()],
                                     last ? history.low[bar] : decoys.low[(bar + r) % decoys.low.size()], value);
        }
        expect_value(written, value, expected, bar, "revised");
        float plain_value = 0.0f;
        const bool plain_written = plain.update(history.high[bar], history.low[bar], plain_value);
        expect_value(plain_written, plain_value, expected, bar, "plain");
    }
    EXPECT_EQ(revised.bars(), c.bars);
    // Both now hold one state, byte for byte.
    EXPECT_EQ(saved(revised), saved(plain));
}

// A stream started from the first bars of a history holds the state of
// one fed those bars one by one, at every point of a pane.
TEST_P(StreamCases, StartingFromAHistoryIsFeedingIt) {
    const stream_case c = GetParam();
    const series history = make_series(c.k, c.bars);
    const expected_values expected(history, c.length);
    qtv::stream fed(c.length);
    float value = 0.0f;
    for (std::int32_t count = 0; count <= c.bars; ++count) {
        if (count > 0) fed.update(history.high[static_cast<std::size_t>(count - 1)], history.low[static_cast<std::size_t>(count - 1)], value);
        if (count % 7 != 0 && count != c.bars && count > 3) continue;
        const qtv::stream started(c.length, history.high.data(), history.low.data(), count);
        ASSERT_TRUE(started.ready());
        ASSERT_EQ(saved(started), saved(fed)) << "after " << count << " bars";
    }
}

// Checkpoints: a copy, and a state saved and restored, continue with the
// original's bits; a reset stream is a new one.
TEST_P(StreamCases, CopiesAndRestoredStatesContinueAlike) {
    const stream_case c = GetParam();
    const series history = make_series(c.k, c.bars);
    const expected_values expected(history, c.length);
    qtv::stream feed(c.length);
    std::unique_ptr<qtv::stream> copy, restored;
    for (std::size_t bar = 0; bar < history.high.size(); ++bar) {
        if (bar % 5 == 2) {
            copy = std::make_unique<qtv::stream>(feed);
            const std::vector<std::uint8_t> state = saved(feed);
            restored = std::make_unique<qtv::stream>(state.data(), state.size());
            ASSERT_EQ(restored->refused(), qtv::stream::refusal::none);
            ASSERT_EQ(saved(*restored), state);
        }
        float value = 0.0f;
        const bool written = feed.update(history.high[bar], history.low[bar], value);
        expect_value(written, value, expected, bar, "feed");
        for (qtv::stream* other : {copy.get(), restored.get()}) {
            if (other == nullptr) continue;
            float other_value = 0.0f;
            const bool other_written = other->update(history.high[bar], history.low[bar], other_value);
            expect_value(other_written, other_value, expected, bar, other == copy.get() ? "copy" : "restored");
        }
    }
    feed.reset();
    qtv::stream fresh(c.length);
    EXPECT_EQ(feed.bars(), 0);
    EXPECT_EQ(saved(feed).size(), saved(fresh).size());
    for (std::size_t bar = 0; bar < history.high.size(); ++bar) {
        float value = 0.0f;
        const bool written = feed.update(history.high[bar], history.low[bar], value);
        expect_value(written, value, expected, bar, "after reset");
    }
}

INSTANTIATE_TEST_SUITE_P(All, StreamCases, ::testing::ValuesIn(stream_cases()), stream_case_name);

// A state that is not one, of another version or build, or damaged
// anywhere (a byte flipped, cut short, a byte more) is refused, never read.
TEST(StreamState, ForeignAndDamagedStatesAreRefused) {
    qtv::stream feed(100);
    const series history = make_series(kind::random_walk, 350);
    float value = 0.0f;
    for (std::size_t bar = 0; bar < history.high.size(); ++bar) feed.update(history.high[bar], history.low[bar], value);
    const std::vector<std::uint8_t> state = saved(feed);
    using refusal = qtv::stream::refusal;
    const auto refused = [](std::vector<std::uint8_t> bytes) {
        return qtv::stream(bytes.data(), bytes.size()).refused();
    };
    EXPECT_EQ(refused(state), refusal::none);
    EXPECT_EQ(refused({}), refusal::not_a_state);
    EXPECT_EQ(refused(std::vector<std::uint8_t>(state.begin(), state.begin() + 5)), refusal::not_a_state);
    // The header: the magic, the build's name, the format version, the
    // length (stream/state.cpp).
    constexpr std::size_t build_at = 8, version_at = 56, length_at = 60, fields_at = 64;
    std::vector<std::uint8_t> other = state;
    other[0] ^= 1;
    EXPECT_EQ(refused(other), refusal::not_a_state);
    other = state;
    other[version_at] ^= 1;
    EXPECT_EQ(refused(other), refusal::other_version);
    other = state;
    other[build_at + 4] ^= 1;  // the build's name
    EXPECT_EQ(refused(other), refusal::other_build);
    for (const std::size_t at : {fields_at, state.size() / 2, state.size() - 9, state.size() - 1}) {
        other = state;
        other[at] ^= 0x10;
        EXPECT_EQ(refused(other), refusal::damaged) << "byte " << at;
    }
    EXPECT_EQ(refused(std::vector<std::uint8_t>(state.begin(), state.end() - 8)), refusal::damaged);
    other = state;
    other.push_back(0);
    EXPECT_EQ(refused(other), refusal::damaged);
    // The length field of another length's state: a size that does not fit.
    other = state;
    const std::int32_t length = 101;
    std::memcpy(other.data() + length_at, &length, sizeof length);
    EXPECT_EQ(refused(other), refusal::damaged);
    EXPECT_STRNE(qtv::stream::reason(refusal::damaged), "");
}

// The build's name says the processor family, its byte order and its word
// size; a state of a processor of the other byte order (its numbers, the
// version's too, byte-swapped) is refused as another build's, naming it.
TEST(StreamState, StatesOfAnotherByteOrderAreRefusedAsAnotherBuild) {
    const std::string ours = qtv::stream::build();
    EXPECT_NE(ours.find(sizeof(void*) == 8 ? " 64-bit" : " 32-bit"), std::string::npos) << ours;
    const std::uint16_t probe = 1;
    std::uint8_t first_byte;
    std::memcpy(&first_byte, &probe, 1);
    const bool little = first_byte == 1;
    EXPECT_NE(ours.find(little ? " little-endian " : " big-endian "), std::string::npos) << ours;

    qtv::stream feed(40);
    float value = 0.0f;
    for (int bar = 0; bar < 100; ++bar) feed.update(100.0f + static_cast<float>(bar % 7), 99.0f, value);
    std::vector<std::uint8_t> state(feed.state_size());
    feed.save(state.data());
    // The name with the other byte order, and every number after it
    // byte-swapped in its place as that processor would have stored it:
    // here the version and the length.
    std::string theirs = ours;
    theirs.replace(theirs.find(little ? "little-endian" : "big-endian"), little ? 13 : 10,
                   little ? "big-endian" : "little-endian");
    std::vector<std::uint8_t> foreign = state;
    std::memset(foreign.data() + 8, 0, 48);
    std::memcpy(foreign.data() + 8, theirs.data(), theirs.size());
    std::reverse(foreign.begin() + 56, foreign.begin() + 60);
    std::reverse(foreign.begin() + 60, foreign.begin() + 64);
    const qtv::stream restored(foreign.data(), foreign.size());
    EXPECT_EQ(restored.refused(), qtv::stream::refusal::other_build);
    EXPECT_FALSE(restored.ready());
    EXPECT_EQ(std::string(restored.refused_build()), theirs);
    EXPECT_EQ(restored.state_size(), 0u);
}

// The live feed, bar by bar, gives what the whole call writes for each bar
// of the history so far: the call's output for that bar, since each output
// depends only on the bars up to it, and nothing where the call writes
// nothing.
TEST_P(CaseTable, StreamGivesTheCallsValueAtEveryBar) {
    const test_case c = GetParam();
    if (c.bar_count < 0 || c.bar_count > 12000 || c.length > 1000000) GTEST_SKIP() << "no bars to feed, or too many";
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);  // the prices run() gives the call
    qtv::stream feed(c.length);
    for (std::int32_t i = 0; i < c.bar_count; ++i) {
        float value = 0.0f;
        const bool written = feed.update(prices.high[static_cast<std::size_t>(i)], prices.low[static_cast<std::size_t>(i)], value);
        const bool expected_written = i >= first_output(c) && i < end_output(c);
        ASSERT_EQ(written, expected_written) << "bar " << i;
        if (written) ASSERT_EQ(bits(value), bits(expected[static_cast<std::size_t>(i)])) << "bar " << i;
    }
    EXPECT_EQ(feed.bars(), c.bar_count);
}

}  // namespace
