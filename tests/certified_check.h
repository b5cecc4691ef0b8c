// The certified window's invariant on every output of a history: the
// kernel's approximation A and bound B (the instrumented kernel decides
// nothing) against the literal sum S, |A - S| <= B.  A bound a little too
// small would show in the final bits only once in millions of bars; this
// shows it at once.  And each of the bound's terms against the distance it
// stands for, from long double evaluations of the exact sum T and the exact
// fast formula T^ (certified.h): a term left out shows at once too.  For the
// suite and the fuzzer.
#ifndef QTV_TESTS_CERTIFIED_CHECK_H
#define QTV_TESTS_CERTIFIED_CHECK_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "implementations.h"
#include "stages/certified.h"
#include "stages/stages.h"

namespace qtv_test {

struct certified_check {
    double largest_ratio = 0.0;  // of |A - S| / B
    std::int64_t outputs = 0;    // checked
    std::string violation;       // the first output where |A - S| > B
};

// A history smoothed, its weights, and the whole of it as one chunk of
// `lanes` lanes, with the certified window's tables (a suffix table of
// suffix_rows rows, 0 for a whole pane's): what the certified kernel takes.
struct laid_history {
    std::vector<double> smoothed, weights, laid, phases, suffixes;
    double sum = 0.0;
    std::int32_t length, outputs, lanes, run;
    qtv::certified_tables window{};

    laid_history(const float* high, const float* low, std::int32_t length_, std::int32_t bar_count,
                 std::int32_t suffix_rows, std::int32_t lanes_)
        : smoothed(static_cast<std::size_t>(bar_count), 0.0), weights(static_cast<std::size_t>(length_)),
          length(length_), outputs(bar_count - length_), lanes(lanes_),
          run(outputs / lanes_ + (outputs % lanes_ != 0)) {
        qtv::smooth_movement(high, low, 1.0 / length, 0.0, 1, bar_count, smoothed.data() + 1, 1);
        qtv::hann_weights(length, weights.data());
        sum = qtv::weight_sum(weights.data(), length);
        const std::int32_t rows = run + length - 1;
        const auto width = static_cast<std::size_t>(lanes);
        laid.resize(width * static_cast<std::size_t>(rows));
        for (std::int32_t lane = 0; lane < lanes; ++lane) {
            for (std::int32_t r = 0; r < rows; ++r) {
                const std::int64_t bar = std::int64_t{lane} * run + r + 1;
                laid[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(lane)] =
                    bar < bar_count ? smoothed[static_cast<std::size_t>(bar)] : 0.0;
            }
        }
        const std::int32_t table_rows = suffix_rows > 0 ? suffix_rows : length;
        phases.resize(qtv::phase_doubles(length));
        suffixes.resize(qtv::suffix_doubles(table_rows, lanes));
        qtv::prepare_certified(weights.data(), length, sum, phases.data(), window);
        window.suffixes = suffixes.data();
        window.suffix_rows = table_rows;
    }
    qtv::window_args chunk(float* output) const { return {laid.data(), weights.data(), sum, length, run, outputs, output, run}; }
};

// One implementation's certified window, where it has one and this CPU
// runs it, at its own lanes; for 1 <= length < bar_count.  suffix_rows:
// the rows of the kernel's suffix table (0: a whole pane's).
inline certified_check check_certified_bound_of(const qtv::implementation& i, const float* high, const float* low,
                                                std::int32_t length, std::int32_t bar_count,
                                                std::int32_t suffix_rows) {
    certified_check result;
    if (i.certified_window == nullptr || !runs_here(i) || length < 1 || length >= bar_count) return result;
    laid_history history(high, low, length, bar_count, suffix_rows, i.lanes);
    const std::vector<double>& smoothed = history.smoothed;
    const std::vector<double>& weights = history.weights;
    const std::int32_t outputs = history.outputs, run = history.run;
    qtv::certified_tables& window = history.window;
    const std::size_t count = static_cast<std::size_t>(outputs);
    std::vector<double> approximations(count), bounds(count), sums(count);
    window.approximations = approximations.data();
    window.bounds = bounds.data();
    window.sums = sums.data();
    std::vector<float> unused(count);
    i.certified_window(history.chunk(unused.data()), window);
    const auto fail = [&](std::int32_t bar, const std::string& what, long double distance, long double allowed) {
        if (result.violation.empty()) {
            result.violation = "length " + std::to_string(length) + " bar " + std::to_string(bar) + ": " + what + " " +
                               std::to_string(static_cast<double>(distance)) + " > " +
                               std::to_string(static_cast<double>(allowed));
        }
    };
    constexpr double eta = 0x1p-1074;
    for (std::int32_t m = 0; m < outputs; ++m) {
        const std::int32_t bar = length + m;
        const std::size_t at = static_cast<std::size_t>(m);
        // The lane's rows: the output's newest row e = length - 1 + pane x
        // length + t (panes from the first output row on).
        const std::int32_t newest = m % run + length - 1;
        const std::int32_t pane_start = (newest - (length - 1)) / length * length + (length - 1);
        const std::int32_t t = newest - pane_start;
        double literal = 0.0;
        long double exact = 0.0L, formula = 0.0L, magnitude = 0.0L;
        for (std::int32_t j = 0; j < length; ++j) {
            const double s = smoothed[static_cast<std::size_t>(bar - j)];
            const double w = weights[static_cast<std::size_t>(j)];
            literal = literal + w * s;
            exact += static_cast<long double>(w) * s;
            magnitude += std::fabs(static_cast<long double>(s));
            // The fast formula's weight of this row: 1 - Re(p_a conj(p_b)),
            // the prefix of this pane or the suffix of the one before.
            const std::int32_t row = newest - j;
            const bool prefix = row >= pane_start;
            const std::int32_t a_index = prefix ? t + 1 : t + 1 + length;
            const std::int32_t b_index = prefix ? row - pane_start : row - (pane_start - length);
            const long double re = static_cast<long double>(window.phases[2 * a_index]) * window.phases[2 * b_index] +
                                   static_cast<long double>(window.phases[2 * a_index + 1]) * window.phases[2 * b_index + 1];
            formula += (1.0L - re) * s;
        }
        const double a = approximations[at], b = bounds[at];
        // Windows too large or not finite are never decided by the bound.
        if (!std::isfinite(literal) || !(sums[at] < window.largest_sum)) continue;
        // The terms in long double, which does not underflow where double
        // would (the kernel's absolute term covers that).
        const long double sigma = sums[at];
        // The long double sums' own error, a few units of 2^-64 a term.
        const long double margin = 8.0L * length * 0x1p-64L * magnitude;
        if (!(std::fabs(a - literal) <= b)) fail(bar, "|A - S|", std::fabs(a - literal), b);
        const long double literal_term = window.sum_rounding * sigma + length * eta + margin;
        const long double weights_term = window.weights * sigma + margin;
        const long double fast_term = window.fast * sigma + window.absolute + margin;
        if (!(std::fabs(literal - exact) <= literal_term)) fail(bar, "|S - T|", std::fabs(literal - exact), literal_term);
        if (!(std::fabs(exact - formula) <= weights_term)) fail(bar, "|T - T^|", std::fabs(exact - formula), weights_term);
        if (!(std::fabs(a - formula) <= fast_term)) fail(bar, "|A - T^|", std::fabs(a - formula), fast_term);
        if (b > 0) result.largest_ratio = std::max(result.largest_ratio, std::fabs(a - literal) / b);
        ++result.outputs;
    }
    return result;
}

// Every implementation's that has one: the first violation, the largest
// ratio, all outputs checked.
inline certified_check check_certified_bound(const float* high, const float* low, std::int32_t length,
                                             std::int32_t bar_count, std::int32_t suffix_rows = 0) {
    certified_check all;
    for (const qtv::implementation& i : implementations()) {
        const certified_check one = check_certified_bound_of(i, high, low, length, bar_count, suffix_rows);
        if (all.violation.empty() && !one.violation.empty()) all.violation = std::string(i.name) + ": " + one.violation;
        all.largest_ratio = std::max(all.largest_ratio, one.largest_ratio);
        all.outputs += one.outputs;
    }
    return all;
}

}  // namespace qtv_test

#endif  // QTV_TESTS_CERTIFIED_CHECK_H
