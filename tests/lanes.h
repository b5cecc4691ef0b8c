// Lays a whole smoothed series out for one laned kernel call, so that the
// tests and the benchmarks can run a kernel on its own.
#ifndef QTV_TESTS_LANES_H
#define QTV_TESTS_LANES_H

#include <cstdint>
#include <vector>

#include "indicator.h"

namespace qtv_test {

struct laned_series {
    std::vector<double> buffer;
    std::int32_t positions;  // output rows per lane
    std::int32_t outputs;    // output bars, from bar length on
};

// smoothed holds bars 0 .. bar_count - 1; lane l's output m is bar
// length + l * positions + m.  Rows past the last bar are 0.0.
inline laned_series lay_out(const std::vector<double>& smoothed, std::int32_t length, std::int32_t lanes) {
    const auto bar_count = static_cast<std::int32_t>(smoothed.size());
    laned_series laid;
    laid.outputs = bar_count - length;
    laid.positions = (laid.outputs + lanes - 1) / lanes;
    const std::int32_t rows = laid.positions + length - 1;
    laid.buffer.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(lanes), 0.0);
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
        for (std::int32_t r = 0; r < rows; ++r) {
            const std::int32_t bar = lane * laid.positions + r + 1;
            if (bar < bar_count) {
                laid.buffer[static_cast<std::size_t>(r) * static_cast<std::size_t>(lanes) + static_cast<std::size_t>(lane)] =
                    smoothed[static_cast<std::size_t>(bar)];
            }
        }
    }
    return laid;
}

// The smoothed series of a history, bar 0 included.
inline std::vector<double> smoothed_series(const float* high, const float* low, std::int32_t length,
                                           std::int32_t bar_count) {
    std::vector<double> smoothed(static_cast<std::size_t>(bar_count), 0.0);
    if (bar_count > 1) {
        qtv::smooth_movement(high, low, 1.0 / length, 0.0, 1, bar_count, smoothed.data() + 1, 1);
    }
    return smoothed;
}

}  // namespace qtv_test

#endif  // QTV_TESTS_LANES_H
