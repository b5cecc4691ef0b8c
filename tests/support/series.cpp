/*
 * Builds high and low price arrays, one element a bar, from closed formulas or from a seeded
 * generator. Prices are worked out in double and narrowed to float on storing, except random bit
 * patterns, which go in as they are. The walk in the unnamed namespace is a base that several
 * kinds then alter in place: scattering NaN or infinities, scaling bars, holding stretches flat or
 * repeating a short piece. Generators are local to each call, so no state passes from one series
 * to the next.
 */
#include "series.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace qtv_test {
namespace {

// Appends count bars to s and takes four draws a bar: three for the step, one for the range. The
// caller's generator moves on, so later draws continue after the walk's.
void random_walk(splitmix64& random, std::int32_t count, series& s) {
    double mid = 100.0;
    for (std::int32_t i = 0; i < count; ++i) {
        // Three uniforms sum to between 0 and 3, so a step lies within 1.2 of zero and small steps
        // are the likeliest.
        mid += (random.uniform() + random.uniform() + random.uniform() - 1.5) * 0.8;
        const double half_range = 0.25 + random.uniform() * 1.5;
        s.high.push_back(static_cast<float>(mid + half_range));
        s.low.push_back(static_cast<float>(mid - half_range));
    }
}

}  // namespace

// The tests build parameterized test names from these strings, so they must stay distinct and hold
// only letters, digits and underscores.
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
    // Reached only by a value that is no enumerator; without a default case, compilers can warn of
    // a kind left out of the switch.
    return "?";
}

series make_series(kind k, std::int32_t count) {
    series s;
    s.high.reserve(static_cast<std::size_t>(count));
    s.low.reserve(static_cast<std::size_t>(count));
    // The kind's number is part of the seed, so each kind has its own sequence. Reordering the
    // enumerators, or inserting one before others, changes the random series of the kinds that
    // move.
    splitmix64 random(std::uint64_t{0x51ED5EED0000} + static_cast<std::uint64_t>(static_cast<int>(k)));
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
                // Half ranges run 1.0, 1.25 up to 2.0, then fall back to 1.0. Quarters are exact
                // in float here, so both moves are equal to the last bit.
                const double half_range = 1.0 + 0.25 * (i % 5);
                push(100.0 + half_range, 100.0 - half_range);
            }
            break;
        case kind::inside:
            // Each bar inside the previous one, restarting every 8 bars.
            for (std::int32_t i = 0; i < count; ++i) {
                // The half range shrinks from 10 to 3. The small addition to the high varies by at
                // most 0.25, less than the shrink of 1, so highs still fall within a run while
                // their moves differ from the lows'.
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
                // Drawn after the whole walk, so the marks leave the other prices as they were,
                // but where they fall depends on count. One draw a bar means that high and low are
                // never both NaN.
                const double u = random.uniform();
                if (u < 0.04) s.high[static_cast<std::size_t>(i)] = NAN;
                else if (u < 0.08) s.low[static_cast<std::size_t>(i)] = NAN;
            }
            break;
        case kind::with_infinity:
            random_walk(random, count, s);
            for (std::int32_t i = 0; i < count; ++i) {
                // One draw picks both the side and the value: 0.55 selects the low and makes it
                // minus infinity, 0.01 makes the high plus infinity, and 0.3 changes nothing.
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
                // Both factors lie above 0.5 and at most 1, so each price is itself a finite
                // float.
                push(largest * (1.0 - random.uniform() * 0.5), -largest * (1.0 - random.uniform() * 0.5));
            }
            break;
        }
        case kind::subnormal: {
            constexpr double smallest = FLT_TRUE_MIN;
            for (std::int32_t i = 0; i < count; ++i) {
                // Whole multiples of the smallest subnormal, below 2^22 of them, stay under the
                // normal range and convert to float exactly. The low may come out negative.
                const double high = smallest * std::floor(random.uniform() * 0x1p22);
                push(high, high - smallest * std::floor(random.uniform() * 0x1p20));
            }
            break;
        }
        case kind::wild:
            for (std::int32_t i = 0; i < count; ++i) {
                const std::uint64_t r = random.next();
                // Stored directly, not through push, whose trip through double could alter a
                // signalling NaN's bits. Nothing keeps the high above the low.
                s.high.push_back(from_bits(static_cast<std::uint32_t>(r)));
                s.low.push_back(from_bits(static_cast<std::uint32_t>(r >> 32)));
            }
            break;
        case kind::tiled: {
            series tile;
            random_walk(random, 50, tile);
            s = tiled(tile, count);
            break;
        }
        case kind::octaves:
            random_walk(random, count, s);
            // Bars 200 .. 299 of every 700, and every bar of 20 in the
            // rest, at three times the walk's prices.
            for (std::int32_t i = 0; i < count; ++i) {
                // A single condition, so a bar in both sets, such as 207, is tripled once and not
                // twice.
                if ((i % 700 >= 200 && i % 700 < 300) || i % 20 == 7) {
                    s.high[static_cast<std::size_t>(i)] *= 3.0f;
                    s.low[static_cast<std::size_t>(i)] *= 3.0f;
                }
            }
            break;
        case kind::flat_stretch:
            random_walk(random, count, s);
            // Bars 3000 to 5999 repeat bar 2999, and so on every 6000 bars; a series of 3000 bars
            // or fewer remains a plain walk.
            hold_prices(s, 6000, 3000);
            break;
    }
    return s;
}

series benchmark_walk(std::int32_t count) {
    series s;
    s.high.resize(static_cast<std::size_t>(count));
    s.low.resize(s.high.size());
    lcg64 random(12345);
    double mid = 100.0;
    for (std::size_t i = 0; i < s.high.size(); ++i) {
        // The middle accumulates in double, so rounding the stored prices to float never feeds
        // back into the walk.
        mid += random.uniform() - 0.5;
        s.high[i] = static_cast<float>(mid + 1.0);
        s.low[i] = static_cast<float>(mid - 1.0);
    }
    return s;
}

// The tile must have at least one bar when count is above zero, since its size is the divisor; bar
// i copies tile bar i % period.
series tiled(const series& tile, std::int32_t count) {
    series s;
    const std::size_t period = tile.high.size();
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        s.high.push_back(tile.high[i % period]);
        s.low.push_back(tile.low[i % period]);
    }
    return s;
}

void hold_prices(series& s, std::int32_t period, std::int32_t from) {
    // Ascending order matters: each held bar copies one already held, which carries the last
    // moving bar's prices through the stretch. Bar 0 has no predecessor and is left alone.
    for (std::size_t i = 1; i < s.high.size(); ++i) {
        if (static_cast<std::int32_t>(i % static_cast<std::size_t>(period)) >= from) {
            s.high[i] = s.high[i - 1];
            s.low[i] = s.low[i - 1];
        }
    }
}

// Copies the representation, so the two zeros and different NaNs stay distinct where comparing
// floats would not tell them apart; memcpy avoids the undefined behaviour of reading through a
// cast pointer.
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
