// The first stage's selection, written once over an op set (op_set.h), as
// window.h is for the window.
//
// For bar i: up = high[i] - high[i - 1], down = low[i - 1] - low[i], both
// from widened prices; plus movement is up where up > down and up > 0,
// minus movement is down where down > up and down > 0, and the scaled
// movement is factor x (plus - minus).  The comparisons are ordered (false
// when either side is NaN), and the two conditions exclude each other, so
// both selections are made by masking, without a branch: real series turn up
// and down at random, and a mispredicted branch per bar costs three times
// the bar's arithmetic (measured: 28 against 9 cycles a bar).
//
// Include only from a file compiled for that instruction set.
#ifndef QTV_MOVEMENT_H
#define QTV_MOVEMENT_H

#include <cstddef>
#include <cstdint>

#include "kernels/op_set.h"
#include "stages/stages.h"

namespace qtv {
namespace {

// The op set (op_set.h) gives `lanes` consecutive bars a vector; its
// where_above(value, other) is the selection's one condition: value > other
// and value > 0, ordered, as max(0, other) < value says (other below 0:
// 0 < value; else other < value, which puts value above 0 too).  For x86
// max(0, other) is maxpd(0, other), which gives other when either is NaN,
// so that a NaN on either side selects nothing.

// The movement (plus - minus, unscaled) from the prices of bars and of the
// bars before them.
template <class isa>
inline typename isa::vector movement_from(typename isa::vector high, typename isa::vector previous_high,
                                          typename isa::vector low, typename isa::vector previous_low) {
    const typename isa::vector up = isa::subtract(high, previous_high);
    const typename isa::vector down = isa::subtract(previous_low, low);
    return isa::subtract(isa::where_above(up, down), isa::where_above(down, up));
}

// The scaled movement from the widened prices of bars and of the bars
// before them.
template <class isa>
inline typename isa::vector scaled_from(typename isa::vector high, typename isa::vector previous_high,
                                        typename isa::vector low, typename isa::vector previous_low,
                                        typename isa::vector factor) {
    return isa::multiply(factor, movement_from<isa>(high, previous_high, low, previous_low));
}

template <class isa>
inline typename isa::vector scaled_bars(const float* high, const float* low, typename isa::vector factor,
                                        std::int32_t i) {
    return scaled_from<isa>(isa::widen(high + i), isa::widen(high + i - 1), isa::widen(low + i),
                            isa::widen(low + i - 1), factor);
}

// scaled_movement over bars begin .. end - 1, a vector of bars at a time,
// the remainder one by one (stages.h's scaled_bar: the same selection).
template <class isa>
inline void scaled_movement_of(const float* high, const float* low, double factor, std::int32_t begin,
                               std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    const typename isa::vector scale = isa::broadcast(factor);
    std::int32_t i = begin;
    for (; end - i >= isa::lanes; i += isa::lanes) {
        double values[isa::lanes];
        isa::store(values, scaled_bars<isa>(high, low, scale, i));
        for (std::int32_t k = 0; k < isa::lanes; ++k) scaled[k * stride] = values[k];
        scaled += isa::lanes * stride;
    }
    for (; i < end; ++i) {
        *scaled = scaled_bar(high, low, factor, i);
        scaled += stride;
    }
}

// smooth_movement: the same selection, then the recurrence bar after bar.
// Only its multiply and add depend on the bar before, so the selection of
// the next vector of bars overlaps the recurrence's latency.
template <class isa>
inline double smooth_movement_of(const float* high, const float* low, double factor, double previous,
                                 std::int32_t begin, std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    const double decay = 1.0 - factor;
    const typename isa::vector scale = isa::broadcast(factor);
    std::int32_t i = begin;
    for (; end - i >= isa::lanes; i += isa::lanes) {
        double values[isa::lanes];
        isa::store(values, scaled_bars<isa>(high, low, scale, i));
        for (std::int32_t k = 0; k < isa::lanes; ++k) {
            previous = values[k] + decay * previous;
            smoothed[k * stride] = previous;
        }
        smoothed += isa::lanes * stride;
    }
    for (; i < end; ++i) {
        previous = scaled_bar(high, low, factor, i) + decay * previous;
        *smoothed = previous;
        smoothed += stride;
    }
    return previous;
}

}  // namespace
}  // namespace qtv

#endif  // QTV_MOVEMENT_H
