#include "series.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

namespace qtv_test {
namespace {

// splitmix64: small, fixed and the same everywhere.
class generator {
public:
    explicit generator(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }

private:
    std::uint64_t state_;
};

void random_walk(generator& random, std::int32_t count, series& s) {
    double mid = 100.0;
    for (std::int32_t i = 0; i < count; ++i) {
        mid += (random.uniform() + random.uniform() + random.uniform() - 1.5) * 0.8;
        const double half_range = 0.25 + random.uniform() * 1.5;
        s.high.push_back(static_cast<float>(mid + half_range));
        s.low.push_back(static_cast<float>(mid - half_range));
    }
}

}  // namespace

const char* name(kind k) {
    switch (k) {
        case kind::constant: return "constant";
        case kind::rising: return "rising";
        case kind::falling: return "falling";
        case kind::zigzag: return "zigzag";
        case kind::random_walk: return "random_walk";
        case kind::ties: return "ties";
        case kind::inside: return "inside";
        case kind::outside: return "outside";
        case kind::with_nan: return "with_nan";
        case kind::with_infinity: return "with_infinity";
        case kind::huge: return "huge";
        case kind::subnormal: return "subnormal";
        case kind::wild: return "wild";
        case kind::tiled: return "tiled";
        case kind::flat_stretch: return "flat_stretch";
        case kind::octaves: return "octaves";
    }
    return "?";
}

series make_series(kind k, std::int32_t count) {
    series s;
    s.high.reserve(static_cast<std::size_t>(count));
    s.low.reserve(static_cast<std::size_t>(count));
    generator random(std::uint64_t{0x51ED5EED0000} + static_cast<std::uint64_t>(static_cast<int>(k)));
    const auto push = [&s](double high, double low) {
        s.high.push_back(static_cast<float>(high));
        s.low.push_back(static_cast<float>(low));
    };
    switch (k) {
        case kind::constant:
            for (std::int32_t i = 0; i < count; ++i) push(101.5, 99.25);
            break;
        case kind::rising:
            for (std::int32_t i = 0; i < count; ++i) push(100.0 + 0.25 * i, 90.0);
            break;
        case kind::falling:
            for (std::int32_t i = 0; i < count; ++i) push(110.0, 100.0 - 0.25 * i);
            break;
        case kind::zigzag:
            // Up bar, down bar, up bar...: once the start has decayed the
            // smoothed movement alternates exactly, and a Hann window of odd
            // length passes nothing of an alternating series.  The weighted
            // sum is then the rounding residue of much larger terms, so it
            // depends on every rounding step.
            for (std::int32_t i = 0; i < count; ++i) {
                const double mid = i % 2 ? 100.75 : 100.0;
                push(mid + 1.0, mid - 1.0);
            }
            break;
        case kind::random_walk:
            random_walk(random, count, s);
            break;
        case kind::ties:
            // A bar widening or narrowing symmetrically: the upward move
            // equals the downward move.
            for (std::int32_t i = 0; i < count; ++i) {
                const double half_range = 1.0 + 0.25 * (i % 5);
                push(100.0 + half_range, 100.0 - half_range);
            }
            break;
        case kind::inside:
            // Each bar inside the previous one, restarting every 8 bars.
            for (std::int32_t i = 0; i < count; ++i) {
                const double half_range = 10.0 - (i % 8);
                push(100.0 + half_range + 0.125 * (i % 3), 100.0 - half_range);
            }
            break;
        case kind::outside:
            // Each bar engulfs the previous one, by unequal amounts above and
            // below, restarting every 20 bars.
            for (std::int32_t i = 0; i < count; ++i) {
                const double half_range = 1.0 + 0.5 * (i % 20);
                push(100.0 + half_range + random.uniform(), 100.0 - half_range - random.uniform());
            }
            break;
        case kind::with_nan:
            random_walk(random, count, s);
            for (std::int32_t i = 0; i < count; ++i) {
                const double u = random.uniform();
                if (u < 0.04) s.high[static_cast<std::size_t>(i)] = NAN;
                else if (u < 0.08) s.low[static_cast<std::size_t>(i)] = NAN;
            }
            break;
        case kind::with_infinity:
            random_walk(random, count, s);
            for (std::int32_t i = 0; i < count; ++i) {
                const double u = random.uniform();
                auto& price = (u < 0.5 ? s.high : s.low)[static_cast<std::size_t>(i)];
                if (u < 0.03 || (u >= 0.5 && u < 0.53)) price = INFINITY;
                else if ((u >= 0.03 && u < 0.06) || (u >= 0.53 && u < 0.56)) price = -INFINITY;
            }
            break;
        case kind::huge: {
            // Moves up to twice FLT_MAX: exact in double, beyond float.
            constexpr double largest = FLT_MAX;
            for (std::int32_t i = 0; i < count; ++i) {
                push(largest * (1.0 - random.uniform() * 0.5), -largest * (1.0 - random.uniform() * 0.5));
            }
            break;
        }
        case kind::subnormal: {
            constexpr double smallest = FLT_TRUE_MIN;
            for (std::int32_t i = 0; i < count; ++i) {
                const double high = smallest * std::floor(random.uniform() * 0x1p22);
                push(high, high - smallest * std::floor(random.uniform() * 0x1p20));
            }
            break;
        }
        case kind::wild:
            for (std::int32_t i = 0; i < count; ++i) {
                const std::uint64_t r = random.next();
                s.high.push_back(from_bits(static_cast<std::uint32_t>(r)));
                s.low.push_back(from_bits(static_cast<std::uint32_t>(r >> 32)));
            }
            break;
        case kind::tiled: {
            series tile;
            random_walk(random, 50, tile);
            for (std::int32_t i = 0; i < count; ++i) {
                s.high.push_back(tile.high[static_cast<std::size_t>(i % 50)]);
                s.low.push_back(tile.low[static_cast<std::size_t>(i % 50)]);
            }
            break;
        }
        case kind::octaves:
            random_walk(random, count, s);
            // Bars 200 .. 299 of every 700, and every bar of 20 in the
            // rest, at three times the walk's prices.
            for (std::int32_t i = 0; i < count; ++i) {
                if ((i % 700 >= 200 && i % 700 < 300) || i % 20 == 7) {
                    s.high[static_cast<std::size_t>(i)] *= 3.0f;
                    s.low[static_cast<std::size_t>(i)] *= 3.0f;
                }
            }
            break;
        case kind::flat_stretch:
            random_walk(random, count, s);
            // Bars 3,000 .. 5,999 of every 6,000 keep the prices of the bar
            // before them.
            for (std::int32_t i = 1; i < count; ++i) {
                if (i % 6000 >= 3000) {
                    s.high[static_cast<std::size_t>(i)] = s.high[static_cast<std::size_t>(i - 1)];
                    s.low[static_cast<std::size_t>(i)] = s.low[static_cast<std::size_t>(i - 1)];
                }
            }
            break;
    }
    return s;
}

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
    // passes through the fast kernels' vector blocks and remainders.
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

std::uint32_t bits(float value) {
    std::uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    return pattern;
}

float from_bits(std::uint32_t pattern) {
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

}  // namespace qtv_test
