// The scaled movement of a whole chunk a row at a time (bar r of every lane
// side by side), for the parallel recurrence, written once over an op set
// of four or eight lanes (op_set.h; also lanes_at and rows_of_four, and for
// four lanes eight, the float vector of eight bars, with
// scaled_rows_of_eight: arch/x86/avx2.h and arch/arm/neon.h describe
// them).  Row r of the chunk is the lanes' doubles from rows + r x lanes.
// The generic op set's lanes are single values, so it forms the rows lane
// by lane instead (arch/generic/movement_generic.cpp).
//
// Include only from a file compiled for that instruction set.
#ifndef QTV_MOVEMENT_ROWS_H
#define QTV_MOVEMENT_ROWS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernels/movement.h"
#include "tuning.h"

namespace qtv {
namespace {

// The running extremes of the prices a lane of a piece reads, NaNs left
// out (the op set's smaller and larger give their second operand where
// either is a NaN).  Where all lie in [m, 2m] for one m > 0, or all in
// [-2m, -m], m and 2m finite, the difference of any two of them is exact in
// float (Sterbenz: b / 2 <= a <= 2b, for a and b of one sign), and equals
// the difference of the two widened to double.
template <class isa>
struct extremes {
    using eight = typename isa::eight;
    typename eight::vector smallest = eight::broadcast(INFINITY), largest = eight::broadcast(-INFINITY);

    void add(typename eight::vector prices) {
        smallest = eight::smaller(prices, smallest);
        largest = eight::larger(prices, largest);
    }
    void add(float price) { add(eight::broadcast(price)); }
    bool within_one_octave() const {
        float lows[8], highs[8];
        eight::store(lows, smallest);
        eight::store(highs, largest);
        float m = INFINITY, top = -INFINITY;
        for (int k = 0; k < 8; ++k) {
            m = lows[k] < m ? lows[k] : m;
            top = highs[k] > top ? highs[k] : top;
        }
        // Where no price was added (every one a NaN: m = +inf, top = -inf)
        // both hold, as they may: a difference with a NaN is a NaN in float
        // and in double alike, and selects nothing.
        const bool positive = m > 0.0f && top <= 2.0f * m && top <= FLT_MAX;
        const bool negative = top < 0.0f && m >= 2.0f * top && m >= -FLT_MAX;
        return positive || negative;
    }
};

// The movement of eight bars of one lane, in float, their highs and lows
// added to the lane's extremes: where the lane's prices lie within one
// octave both differences are exact, so the selection and the difference
// of the two selected (one of them +0.0) are the double path's, value for
// value.
template <class isa>
inline typename isa::eight::vector movement_of_eight(const float* high, const float* low, extremes<isa>& prices) {
    using eight = typename isa::eight;
    const typename eight::vector current_high = eight::load(high), current_low = eight::load(low);
    prices.add(current_high);
    prices.add(current_low);
    return movement_from<eight>(current_high, eight::load(high - 1), current_low, eight::load(low - 1));
}

// Rows r .. end - 1 in double: bar r of each lane, widened, four rows at a
// time from four bars of each lane, so that each price is widened once and
// every row is one store.
template <class isa>
inline void scaled_rows_double(const float* h, const float* l, typename isa::vector scale, std::ptrdiff_t lane_step,
                               std::int32_t r, std::int32_t end, double* rows) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t lanes = isa::lanes;
    // Bar r - 1 of each lane (r = 0: the bar before each lane's first).
    vector previous_high = isa::lanes_at(h, lane_step, r - 1);
    vector previous_low = isa::lanes_at(l, lane_step, r - 1);
    const auto row = [&](vector current_high, vector current_low, double* at) {
        isa::store(at, scaled_from<isa>(current_high, previous_high, current_low, previous_low, scale));
        previous_high = current_high;
        previous_low = current_low;
    };
    for (; r + 4 <= end; r += 4) {
        vector highs[4], lows[4];
        isa::rows_of_four(h + r, lane_step, highs);
        isa::rows_of_four(l + r, lane_step, lows);
        double* at = rows + r * lanes;
        for (int k = 0; k < 4; ++k) row(highs[k], lows[k], at + lanes * k);
    }
    for (; r < end; ++r) row(isa::lanes_at(h, lane_step, r), isa::lanes_at(l, lane_step, r), rows + r * lanes);
}

// The rows r .. end - 1 of a piece of four lanes in float, eight at a
// time; whether they are exact, from the extremes of every price each lane
// reads.  Each lane's differences take only that lane's prices, so each
// lane is checked on its own: the lanes of a chunk lie far apart in the
// history, where prices may have moved by more than an octave.
template <class isa>
inline bool scaled_rows_float(const float* h, const float* l, typename isa::vector scale, std::ptrdiff_t lane_step,
                              std::int32_t r, std::int32_t end, double* rows) {
    extremes<isa> lanes[4];
    for (std::ptrdiff_t lane = 0; lane < 4; ++lane) {
        lanes[lane].add(h[lane * lane_step + r - 1]);
        lanes[lane].add(l[lane * lane_step + r - 1]);
    }
    for (; r < end; r += 8) {
        const typename isa::eight::vector m[4] = {
            movement_of_eight<isa>(h + r, l + r, lanes[0]),
            movement_of_eight<isa>(h + lane_step + r, l + lane_step + r, lanes[1]),
            movement_of_eight<isa>(h + 2 * lane_step + r, l + 2 * lane_step + r, lanes[2]),
            movement_of_eight<isa>(h + 3 * lane_step + r, l + 3 * lane_step + r, lanes[3])};
        isa::scaled_rows_of_eight(m, scale, rows + std::ptrdiff_t{r} * 4);
    }
    return lanes[0].within_one_octave() && lanes[1].within_one_octave() && lanes[2].within_one_octave() &&
           lanes[3].within_one_octave();
}

// The scaled movement of a whole chunk of its lanes, formed a row at a time
// and stored as whole rows: lane l's bar r is bar first + l x run + r.  The
// selection is scaled_bars', lane for lane.  Reads prices of bars
// first - 1 .. first + lanes x run - 1.
//
// The movement is formed in float, eight bars of a lane a vector, and
// widened once, transposed into rows, a piece of rows at a time.  Where
// each lane's prices in the piece turn out to lie within one octave (real
// prices move far less than that over a few hundred bars) the differences
// and the selection were exact, so only the scaling, in double, rounded,
// as it does on the double path; that takes a third fewer vector
// operations than widening every price first.  Elsewhere, and for the rows
// after the last eight, the double path.
//
// Eight lanes take the double path throughout: there a vector of doubles
// is a whole row, while a float vector still holds eight bars of one lane,
// so the float path saves nothing and its transposes cost (measured: the
// first stage at length 500 in 0.124 ms against 0.140, at 14 in 0.080
// against 0.084), and the op set needs no float vectors (no eight, no
// scaled_rows_of_eight).
template <class isa>
inline void movement_rows_of(const float* high, const float* low, double factor, std::int32_t first,
                             std::int32_t run, double* rows) {
    static_assert(isa::lanes == 4 || isa::lanes == 8, "the op set's transposes: four or eight lanes");
    constexpr std::int32_t piece = 512;
    const typename isa::vector scale = isa::broadcast(factor);
    const std::ptrdiff_t lane_step = run;
    const float* h = high + first;
    const float* l = low + first;
    std::int32_t whole = 0;
    if constexpr (isa::lanes <= 4) {
        whole = run / 8 * 8;
        // After a piece that left the octave, the next `skip` go straight
        // to double, twice as many each time the float path misses again:
        // prices about zero, or swinging by more than an octave, would
        // otherwise pay both paths for every piece.
        std::int32_t skip = 0, next_skip = 1;
        for (std::int32_t r = 0; r < whole; r += piece) {
            const std::int32_t end = whole - r < piece ? whole : r + piece;
            if (skip > 0) {
                --skip;
                scaled_rows_double<isa>(h, l, scale, lane_step, r, end, rows);
            } else if (scaled_rows_float<isa>(h, l, scale, lane_step, r, end, rows)) {
                next_skip = 1;
            } else {
                // A piece whose prices leave an octave is formed again in
                // double.
                scaled_rows_double<isa>(h, l, scale, lane_step, r, end, rows);
                skip = next_skip;
                constexpr std::int32_t limit = tuning::float_rows_back_off_limit;
                next_skip = next_skip < limit ? 2 * next_skip : limit;
            }
        }
    }
    scaled_rows_double<isa>(h, l, scale, lane_step, whole, run, rows);
}

}  // namespace
}  // namespace qtv

#endif  // QTV_MOVEMENT_ROWS_H
