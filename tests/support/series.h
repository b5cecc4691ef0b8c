// Price series made by small fixed generators, the same on every call and
// platform: the tests' kinds, each stressing one property of the
// computation, and the benchmarks' random walk, over which the figures in
// the README were measured.
#ifndef QTV_TESTS_SUPPORT_SERIES_H
#define QTV_TESTS_SUPPORT_SERIES_H

#include <cstdint>
#include <vector>

namespace qtv_test {

// Uniform in [0, 1) from a draw's top 53 bits.
inline double uniform_of(std::uint64_t draw) { return static_cast<double>(draw >> 11) * 0x1p-53; }

// splitmix64: small, fixed and the same everywhere; the tests' generator.
class splitmix64 {
public:
    explicit splitmix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return uniform_of(next()); }

private:
    std::uint64_t state_;
};

// A 64-bit linear congruential generator (Knuth's MMIX constants): the
// benchmarks' generator, kept so that their series stay the ones measured.
class lcg64 {
public:
    explicit lcg64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() { return state_ = state_ * 6364136223846793005ull + 1442695040888963407ull; }
    double uniform() { return uniform_of(next()); }

private:
    std::uint64_t state_;
};

// Each kind stresses one property of the computation.
enum class kind {
    constant,      // no movement at all: every output is 0.0
    rising,        // rising highs, steady lows: positive outputs
    falling,       // falling lows, steady highs: negative outputs
    zigzag,        // alternating up and down bars: the window sum nearly
                   // cancels, so the result depends on every rounding step
    random_walk,   // a smooth walk with a varying range
    ties,          // upward move equal to downward move: contributes 0.0
    inside,        // both moves negative: contributes 0.0
    outside,       // both moves positive: only the larger counts
    with_nan,      // NaN highs and lows scattered through a walk
    with_infinity, // infinite prices: infinite moves and NaN differences
    huge,          // prices near the float limit: moves beyond it
    subnormal,     // prices in the subnormal range
    wild,          // random bit patterns: every exponent, NaN, infinity
    tiled,         // 50 bars of a walk over and over: exactly periodic, so
                   // that two starts of the recurrence may never meet
    flat_stretch,  // a walk with long flat stretches: pure decay, which
                   // keeps two starts apart until the prices move again
    octaves,       // a walk that leaps to three times its prices and back:
                   // differences of prices that float cannot hold exactly
};

struct series {
    std::vector<float> high;
    std::vector<float> low;
};

// count >= 0 bars of the given kind.
series make_series(kind k, std::int32_t count);

const char* name(kind k);

// The benchmarks' random walk: steps uniform in [-0.5, 0.5), a range of 2
// about the middle; the speed does not depend on the values.
series benchmark_walk(std::int32_t count);

// count bars of a tile's bars over and over.
series tiled(const series& tile, std::int32_t count);

// Bars from `from` to period - 1 of every period keep the prices of the
// bar before them: flat stretches of pure decay.
void hold_prices(series& s, std::int32_t period, std::int32_t from);

std::uint32_t bits(float value);
float from_bits(std::uint32_t pattern);

}  // namespace qtv_test

#endif  // QTV_TESTS_SUPPORT_SERIES_H
