// The first stage's movement formed a row at a time, against the plain
// per-bar movement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "implementations.h"
#include "series.h"
#include "stages/stages.h"

namespace {

using namespace qtv_test;

// A price shape for the movement's rows: the walk's prices times sign x
// lane_factor^lane, plus shift (highs and lows swapped below zero), and
// where nan_lane lane 1's prices all NaNs.
struct shape {
    const char* name;
    float sign;
    float lane_factor;
    float shift;
    bool nan_lane;
};

series shaped(const series& walk, const shape& sh, std::int32_t first, std::int32_t run) {
    series s = walk;
    for (std::size_t b = 0; b < s.high.size(); ++b) {
        // Bar `first` and the one before go with lane 0.
        const auto bar = static_cast<std::int32_t>(b);
        const std::int32_t lane = bar <= first ? 0 : (bar - first) / run;
        float factor = sh.sign;
        for (std::int32_t l = 0; l < lane; ++l) factor *= sh.lane_factor;
        s.high[b] = s.high[b] * factor + sh.shift;
        s.low[b] = s.low[b] * factor + sh.shift;
        if (sh.sign < 0.0f) std::swap(s.high[b], s.low[b]);
        if (sh.nan_lane && bar > first && lane == 1) s.high[b] = s.low[b] = NAN;
    }
    return s;
}

// The movement formed a row at a time (in float where each lane's prices
// in a piece of rows lie within one octave, else in double) against the
// plain per-bar movement.  The prices: a walk near 100; the same with each
// lane in an octave of its own (3^lane times as high); near -100, every
// lane and each in an octave of its own; near 0, on both sides of it,
// where no octave holds; and near 100 with one lane's prices all NaNs.
// Each with no outlier, and with a single high 7.3 times as far from 0 as
// it was, or low 7.3 times as near (a move that needs 26 bits, and is the
// one selected), at each place a piece's first differences read (the bar
// before each lane's piece), and one inside a piece.
TEST(FirstStage, RowsOfMovementWhereOnePriceLeavesTheOctave) {
    constexpr std::int32_t most_lanes = qtv::parallel_smoothing::most_lanes;
    constexpr std::int32_t run = 1030, first = 1, bars = first + most_lanes * run;
    const series walk = make_series(kind::random_walk, bars);
    const shape shapes[] = {
        {"near 100", 1.0f, 1.0f, 0.0f, false},
        {"an octave a lane", 1.0f, 3.0f, 0.0f, false},
        {"near -100", -1.0f, 1.0f, 0.0f, false},
        {"below 0, an octave a lane", -1.0f, 3.0f, 0.0f, false},
        {"on both sides of 0", 1.0f, 1.0f, -100.0f, false},
        {"a lane of NaNs", 1.0f, 1.0f, 0.0f, true},
    };
    std::vector<std::int32_t> outliers = {-1, first + 600};
    for (std::int32_t lane = 0; lane < most_lanes; ++lane) {
        for (const std::int32_t row : {0, 512, 1024}) outliers.push_back(first + lane * run + row - 1);
    }
    for (const shape& sh : shapes) {
        const series base = shaped(walk, sh, first, run);
        for (const qtv::implementation& i : implementations()) {
            if (i.movement_rows == nullptr || !runs_here(i)) continue;
            for (const std::int32_t outlier : outliers) {
                for (const bool high : {true, false}) {
                    series prices = base;
                    if (outlier >= 0 && high) prices.high[static_cast<std::size_t>(outlier)] *= 7.3f;
                    if (outlier >= 0 && !high) prices.low[static_cast<std::size_t>(outlier)] /= 7.3f;
                    const std::int32_t lanes = i.lanes;
                    std::vector<double> rows(static_cast<std::size_t>(lanes * run)), expected(rows.size());
                    i.movement_rows(prices.high.data(), prices.low.data(), 1.0 / 14, first, run, rows.data());
                    for (std::int32_t lane = 0; lane < lanes; ++lane) {
                        qtv::scaled_movement(prices.high.data(), prices.low.data(), 1.0 / 14, first + lane * run,
                                             first + (lane + 1) * run, expected.data() + lane, lanes);
                    }
                    for (std::size_t k = 0; k < rows.size(); ++k) {
                        ASSERT_EQ(std::memcmp(&rows[k], &expected[k], sizeof(double)), 0)
                            << i.name << ", " << sh.name << (high ? ", high" : ", low") << " outlier at bar "
                            << outlier << ": row " << k / static_cast<std::size_t>(lanes) << " lane "
                            << k % static_cast<std::size_t>(lanes);
                    }
                }
            }
        }
    }
}

}  // namespace
