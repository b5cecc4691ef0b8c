// Price series and the case table shared by every suite (the Linux tests, the
// module tests, the Windows runner, the fuzzer's regressions).
#ifndef QTV_TESTS_SERIES_H
#define QTV_TESTS_SERIES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qtv_test {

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

// count >= 0 bars of the given kind, the same on every call and platform.
series make_series(kind k, std::int32_t count);

const char* name(kind k);

struct test_case {
    kind k;
    std::int32_t length;
    std::int32_t bar_count;
};

// The behavioural table: every kind at short and long lengths, and the
// argument edges (bar_count <= 1, length <= 0, length >= bar_count, the 32-bit
// extremes).
std::vector<test_case> case_table();

// The cases that reach the window stage (1 <= length < bar_count).
std::vector<test_case> window_cases();

std::string case_name(const test_case& c);

// Output arrays start filled with this pattern: a NaN whose payload is the
// element's index, which the computation never produces.  An element that
// should be untouched must still hold it.
std::uint32_t sentinel(std::int32_t index);
std::vector<float> sentinel_filled(std::int32_t count);

// Bitwise equality of two float arrays, with the first difference described.
bool same_bits(const std::vector<float>& expected, const std::vector<float>& actual,
               std::string* difference);

// Anything with QTV's signature: the reference, the computation, the module.
using indicator_function = void (*)(const float* high, const float* low, std::int32_t length,
                                    std::int32_t bar_count, float* output);

// Elements past bar_count in every array: a write there shows as a changed
// sentinel.
constexpr std::int32_t slack = 4;

// Runs one case on freshly made prices and a sentinel-filled output of
// bar_count + slack elements, and returns that output.
std::vector<float> run(indicator_function function, const test_case& c);

// The first element a call may write, and one past the last.
std::int32_t first_output(const test_case& c);
std::int32_t end_output(const test_case& c);

std::uint32_t bits(float value);
float from_bits(std::uint32_t pattern);

}  // namespace qtv_test

#endif  // QTV_TESTS_SERIES_H
