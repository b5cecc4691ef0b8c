// The first stage's recurrence s = a + decay x s' split into parallel
// lanes, bit for bit, written once over an op set (op_set.h; also
// shift_in(vector, double first): lane l + 1 takes lane l's value, lane 0
// `first`).
//
// The rounded recurrence is contractive (|decay| < 1): two trajectories
// over the same inputs, started from different states, almost always
// become the same double after some bars, and from then on stay the same
// (the same state and the same inputs give the same values).  So each lane
// of a chunk runs its own run of bars from an estimated start, all lanes
// at once, one vector multiply and add a row: a lane's fraction of the
// one-bar-at-a-time latency.  Nothing rests on the estimate being good:
// chunk_layout::finish_parallel holds each lane's start against the exact
// value of the lane before and repairs the lane from there where they
// differ (repair_smoothed), until the two meet.
//
// Include only from a file compiled for that instruction set.
#ifndef QTV_PARALLEL_H
#define QTV_PARALLEL_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/op_set.h"

namespace qtv {
namespace {

// g^n in every lane (n >= 0), by squaring.
template <class isa>
inline typename isa::vector power_of(typename isa::vector g, std::int32_t n) {
    typename isa::vector result = isa::broadcast(1.0);
    for (; n > 0; n >>= 1) {
        if (n & 1) result = isa::multiply(result, g);
        g = isa::multiply(g, g);
    }
    return result;
}

// sum over j < terms of g^j x a[newest - j] in every lane (a the laned
// column, a row of isa::lanes doubles apart): the recurrence from 0.0
// unrolled, as four independent sums (terms j, j + 1, j + 2, j + 3) whose
// powers advance by g^4, so that it runs at the adder's rate.
template <class isa>
inline typename isa::vector unrolled_sum(const double* newest, std::int32_t terms, typename isa::vector g) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t row = isa::lanes;
    vector power[4], sum[4];
    power[0] = isa::broadcast(1.0);
    for (int k = 1; k < 4; ++k) power[k] = isa::multiply(power[k - 1], g);
    const vector g4 = isa::multiply(power[3], g);
    for (int k = 0; k < 4; ++k) sum[k] = isa::zero();
    std::int32_t j = 0;
    for (; j + 4 <= terms; j += 4) {
        for (int k = 0; k < 4; ++k) {
            sum[k] = isa::add(sum[k], isa::multiply(power[k], isa::load(newest - std::ptrdiff_t{j + k} * row)));
            power[k] = isa::multiply(power[k], g4);
        }
    }
    for (int k = 0; j + k < terms; ++k) {
        sum[k] = isa::add(sum[k], isa::multiply(power[k], isa::load(newest - std::ptrdiff_t{j + k} * row)));
    }
    return isa::add(isa::add(sum[0], sum[1]), isa::add(sum[2], sum[3]));
}

// Each lane's value at row `rows` - 1 of a laned column that holds scaled
// movement from `first` on, estimated from the rows before it:
//   estimate = sum over j < lookback of decay^j x a[rows - warmup - 1 - j],
// the recurrence unrolled and cut off (decay^lookback of the true value is
// left out), then the recurrence itself over the last `warmup` rows.
// Where the rows before the warm-up are fewer than lookback, the sum takes
// in, as the recurrence would (decay^terms x it), an estimate of each
// lane's value at the row before `first`, where there is one, so that the
// estimate is as good however few the rows:
//   before    each lane's, or else
//   previous  lane 0's exact one, each other lane's then the lane before's
//             last value in the same unrolled form (without its warm-up,
//             so that the lanes' warm-ups stay side by side).
// Either is an estimate like the rest: the lane before's value comes from
// its own estimate, never from the exact values, and each start is held
// against the exact value before it all the same (finish_parallel), so no
// output depends on it.
template <class isa>
inline typename isa::vector estimate_lanes(const double* first, std::int32_t rows, typename isa::vector g,
                                           std::int32_t lookback, std::int32_t warmup,
                                           const typename isa::vector* before, const double* previous) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t row = isa::lanes;
    // (No std::min here: a template instantiated in this file would be a
    // symbol shared with the baseline files.)
    const std::int32_t warm = warmup < rows ? warmup : rows;
    const std::int32_t terms = lookback < rows - warm ? lookback : rows - warm;
    const double* newest = first + std::ptrdiff_t{rows - warm - 1} * row;
    vector state = unrolled_sum<isa>(newest, terms, g);
    if (terms < lookback && before != nullptr) {
        state = isa::add(state, isa::multiply(power_of<isa>(g, terms), *before));
    } else if (terms < lookback && previous != nullptr) {
        // Lane by lane: the value before lane l's rows is the lane before's
        // last, g^warm x (its value before the warm-up) + the warm-up's rows
        // summed.
        double older[std::size_t{isa::lanes}], recent[std::size_t{isa::lanes}], g_terms[std::size_t{isa::lanes}],
            g_warm[std::size_t{isa::lanes}];
        isa::store(older, state);
        isa::store(recent, unrolled_sum<isa>(first + std::ptrdiff_t{rows - 1} * row, warm, g));
        isa::store(g_terms, power_of<isa>(g, terms));
        isa::store(g_warm, power_of<isa>(g, warm));
        double value = *previous;
        for (std::size_t lane = 0; lane < std::size_t{isa::lanes}; ++lane) {
            older[lane] = older[lane] + g_terms[lane] * value;
            value = recent[lane] + g_warm[lane] * older[lane];
        }
        state = isa::load(older);
    }
    for (const double* at = newest + row; at < first + std::ptrdiff_t{rows} * row; at += row) {
        state = isa::add(isa::load(at), isa::multiply(g, state));
    }
    return state;
}

// The recurrence over the run rows of a chunk, all lanes at once.  Lane 0
// starts from `previous`, the exact value before its run.  Each other lane
// starts from an estimate of the value at the end of the lane before, where
// its run continues, made from that lane's own values before the
// recurrence overwrites them.  starts[l] is what lane l started from, for
// finish_parallel to hold against the lane before's exact last value.
template <class isa>
inline void start_parallel_of(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                              std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending,
                              double* starts) {
    static_assert(isa::lanes <= parallel_smoothing::most_lanes, "a lane's state for every lane");
    double* const first = rows + std::ptrdiff_t{head} * isa::lanes;
    const typename isa::vector state =
        isa::shift_in(estimate_lanes<isa>(first, run, isa::broadcast(decay), lookback, warmup, nullptr, &previous),
                      previous);
    isa::store(starts, state);
    isa::store(pending.state, state);
    pending.next_row = first;
    pending.remaining = run;
    pending.run = run;
    pending.decay = decay;
    pending.lookback = lookback;
    pending.warmup = warmup;
    pending.split = 0;
}

// The next chunk's parallel lanes, a few rows after each tap group of a
// window (window.h): one multiply and add a row, on the chain of the row
// before, between the group's independent sums.
template <class isa>
inline void advance(parallel_smoothing& next, std::int32_t rows) {
    if (rows > next.remaining) rows = next.remaining;
    next.remaining -= rows;
    const typename isa::vector decay = isa::broadcast(next.decay);
    typename isa::vector state = isa::load(next.state);
    double* at = next.next_row;
    for (; rows > 0; --rows, at += isa::lanes) {
        state = isa::add(isa::load(at), isa::multiply(decay, state));
        isa::store(at, state);
    }
    isa::store(next.state, state);
    next.next_row = at;
}

// The rest of the rows at once.  From the run's start, a run whose halves
// each hold a warm-up twice over goes as two chains, the second from each
// lane's estimated value at the row before its half (taken before the
// first chain overwrites the movement it is made from): from the first
// half's rows, and where they are fewer than the estimate's lookback,
// from the lane's start too (estimate_lanes' `before`).  (An estimate cut
// short without the start would rarely meet the exact values (measured:
// 31% of the bars repaired at length 100 with half of one); at length
// 5,000 over 1,000,000 bars, whose runs hold one estimate, one chain took
// a tenth of the call.)
template <class isa>
inline void smooth_parallel_of(parallel_smoothing& pending) {
    using vector = typename isa::vector;
    constexpr std::ptrdiff_t row = isa::lanes;
    const vector g = isa::broadcast(pending.decay);
    vector state = isa::load(pending.state);
    double* at = pending.next_row;
    const std::int32_t half = pending.remaining / 2;
    if (pending.remaining == pending.run && half > 0 && half >= 2 * std::int64_t{pending.warmup}) {
        vector second = estimate_lanes<isa>(at, half, g, pending.lookback, pending.warmup, &state, nullptr);
        isa::store(pending.split_starts, second);
        pending.split = half;
        double* other = at + std::ptrdiff_t{half} * row;
        for (std::int32_t r = 0; r < half; ++r, at += row, other += row) {
            state = isa::add(isa::load(at), isa::multiply(g, state));
            second = isa::add(isa::load(other), isa::multiply(g, second));
            isa::store(at, state);
            isa::store(other, second);
        }
        pending.remaining -= 2 * half;
        at = other;
        state = second;
    }
    for (; pending.remaining > 0; --pending.remaining, at += row) {
        state = isa::add(isa::load(at), isa::multiply(g, state));
        isa::store(at, state);
    }
    isa::store(pending.state, state);
    pending.next_row = at;
}

}  // namespace
}  // namespace qtv

#endif  // QTV_PARALLEL_H
