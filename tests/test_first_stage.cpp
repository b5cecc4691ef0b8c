// The first stage's movement formed a row at a time, against the plain
// per-bar movement.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "implementations.h"
#include "series.h"
#include "stages/stages.h"

namespace {

using namespace qtv_test;

// The movement formed a row at a time (in float where a piece of rows has
// its prices within one octave, else in double) against the plain
// per-bar movement: over prices that stay within an octave, with a single
// high 7.3 times as low or low 7.3 times as high (a move up or down that
// needs 26 bits, and is the one selected) at each place a piece's first
// differences read (the bar before each lane's piece), and with one inside
// a piece.
TEST(FirstStage, RowsOfMovementWhereOnePriceLeavesTheOctave) {
    constexpr std::int32_t most_lanes = qtv::parallel_smoothing::most_lanes;
    constexpr std::int32_t run = 1030, first = 1, bars = first + most_lanes * run;
    const series walk = make_series(kind::random_walk, bars);
    std::vector<std::int32_t> outliers = {-1, first + 600};
    for (std::int32_t lane = 0; lane < most_lanes; ++lane) {
        for (const std::int32_t row : {0, 512, 1024}) outliers.push_back(first + lane * run + row - 1);
    }
    for (const qtv::implementation& i : implementations()) {
        if (i.movement_rows == nullptr || !runs_here(i)) continue;
        for (const std::int32_t outlier : outliers) {
          for (const bool high : {true, false}) {
            series prices = walk;
            if (outlier >= 0 && high) prices.high[static_cast<std::size_t>(outlier)] /= 7.3f;
            if (outlier >= 0 && !high) prices.low[static_cast<std::size_t>(outlier)] *= 7.3f;
            const std::int32_t lanes = i.lanes;
            std::vector<double> rows(static_cast<std::size_t>(lanes * run)), expected(rows.size());
            i.movement_rows(prices.high.data(), prices.low.data(), 1.0 / 14, first, run, rows.data());
            for (std::int32_t lane = 0; lane < lanes; ++lane) {
                qtv::scaled_movement(prices.high.data(), prices.low.data(), 1.0 / 14, first + lane * run,
                                     first + (lane + 1) * run, expected.data() + lane, lanes);
            }
            for (std::size_t k = 0; k < rows.size(); ++k) {
                ASSERT_EQ(std::memcmp(&rows[k], &expected[k], sizeof(double)), 0)
                    << i.name << (high ? " high" : " low") << " outlier at bar " << outlier << ": row "
                    << k / static_cast<std::size_t>(lanes) << " lane " << k % static_cast<std::size_t>(lanes);
            }
          }
        }
    }
}

}  // namespace
