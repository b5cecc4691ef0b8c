// The case table and the checks shared by every suite (the Linux tests, the
// module tests, the Windows runner, the fuzzer's regressions), over the
// series of support/series.h.
#ifndef QTV_TESTS_CASES_H
#define QTV_TESTS_CASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "series.h"

namespace qtv_test {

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

}  // namespace qtv_test

#endif  // QTV_TESTS_CASES_H
