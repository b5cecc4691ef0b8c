#include "cases.h"

#include <algorithm>
#include <climits>
#include <sstream>

namespace qtv_test {

std::vector<test_case> case_table() {
    std::vector<test_case> cases;
    const kind kinds[] = {kind::constant, kind::rising,     kind::falling,   kind::zigzag,
                          kind::random_walk, kind::ties,    kind::inside,    kind::outside,
                          kind::with_nan, kind::with_infinity, kind::huge,   kind::subnormal,
                          kind::wild,     kind::tiled,      kind::flat_stretch, kind::octaves};
    for (const kind k : kinds) {
        for (const std::int32_t length : {1, 2, 3, 4, 5, 14, 50}) cases.push_back({k, length, 301});
    }
    // Long windows over cancelling sums, long enough for the start to decay
    // (about 20 x length bars) so that the sums cancel to rounding level.
    cases.push_back({kind::zigzag, 100, 2500});
    cases.push_back({kind::zigzag, 501, 11000});
    cases.push_back({kind::random_walk, 257, 1024});
    // Several chunks for every kernel, and chunks ending inside a lane.
    cases.push_back({kind::random_walk, 14, 9001});
    cases.push_back({kind::zigzag, 15, 9003});
    cases.push_back({kind::with_infinity, 300, 10002});
    // Histories long enough for two chunk buffers, where the next chunk's
    // first stage runs inside the window kernel: a last chunk ending inside
    // a lane, one of a single bar, long windows.
    cases.push_back({kind::random_walk, 14, 9707});
    cases.push_back({kind::with_nan, 14, 12111});
    cases.push_back({kind::zigzag, 40, 20011});
    cases.push_back({kind::with_infinity, 300, 30001});
    // The first stage in parallel lanes (lengths up to 64 over several
    // chunks): lanes that meet at once (walks), only after a repair (flat
    // stretches, NaN and infinite prices), never (a tiled history, the
    // zigzag series), and histories ending around a chunk's end.
    for (const kind k : {kind::random_walk, kind::tiled, kind::flat_stretch, kind::zigzag, kind::with_nan,
                         kind::with_infinity, kind::octaves}) {
        cases.push_back({k, 14, 30011});
    }
    for (const std::int32_t length : {1, 2, 3, 64}) cases.push_back({kind::random_walk, length, 20000});
    for (const std::int32_t bar_count : {8077, 8078, 8079}) cases.push_back({kind::random_walk, 14, bar_count});
    for (const std::int32_t bar_count : {8066, 8067, 8068}) cases.push_back({kind::flat_stretch, 3, bar_count});
    cases.push_back({kind::random_walk, 5000, 5200});

    // Argument edges.
    for (const std::int32_t bar_count : {INT_MIN, -7, -1, 0, 1, 2, 3}) {
        for (const std::int32_t length : {INT_MIN, -3, -1, 0, 1, 2, 3, INT_MAX}) {
            cases.push_back({kind::random_walk, length, bar_count});
        }
    }
    for (const std::int32_t length : {INT_MIN, -100, -1, 0, 39, 40, 41, 1000, INT_MAX}) {
        cases.push_back({kind::random_walk, length, 40});
    }
    // Every count from 2 to 40 at short lengths: each output count from 1 up
    // passes through the fast kernels' vector tiles and remainders.
    for (std::int32_t bar_count = 2; bar_count <= 40; ++bar_count) {
        for (const std::int32_t length : {1, 2, 3, 7}) cases.push_back({kind::zigzag, length, bar_count});
    }
    return cases;
}

std::vector<test_case> window_cases() {
    std::vector<test_case> cases;
    for (const test_case& c : case_table()) {
        if (c.length >= 1 && c.length < c.bar_count) cases.push_back(c);
    }
    return cases;
}

std::string case_name(const test_case& c) {
    std::ostringstream out;
    const auto number = [](std::int32_t value) {
        return value < 0 ? "minus" + std::to_string(-static_cast<std::int64_t>(value)) : std::to_string(value);
    };
    out << name(c.k) << "_length_" << number(c.length) << "_bars_" << number(c.bar_count);
    return out.str();
}

std::uint32_t sentinel(std::int32_t index) {
    // A quiet NaN (it survives an x87 load on 32-bit x86) with a marker bit
    // and the index as payload; computed NaNs carry no payload.
    return 0x7FC00000u | 0x00200000u | (static_cast<std::uint32_t>(index) & 0x001FFFFFu);
}

std::vector<float> sentinel_filled(std::int32_t count) {
    std::vector<float> values(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = from_bits(sentinel(static_cast<std::int32_t>(i)));
    return values;
}

bool same_bits(const std::vector<float>& expected, const std::vector<float>& actual,
               std::string* difference) {
    if (expected.size() != actual.size()) {
        *difference = "sizes differ";
        return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (bits(expected[i]) != bits(actual[i])) {
            std::ostringstream out;
            out << "first difference at element " << i << ": expected " << expected[i] << " (0x"
                << std::hex << bits(expected[i]) << "), got " << std::dec << actual[i] << " (0x"
                << std::hex << bits(actual[i]) << ")";
            *difference = out.str();
            return false;
        }
    }
    return true;
}

std::vector<float> run(indicator_function function, const test_case& c) {
    const std::int32_t storage = std::max(c.bar_count, 0) + slack;
    const series prices = make_series(c.k, storage);
    std::vector<float> output = sentinel_filled(storage);
    function(prices.high.data(), prices.low.data(), c.length, c.bar_count, output.data());
    return output;
}

std::int32_t first_output(const test_case& c) { return std::max(c.length, 1); }

std::int32_t end_output(const test_case& c) {
    return c.bar_count >= 2 && c.length < c.bar_count ? c.bar_count : first_output(c);
}

}  // namespace qtv_test
