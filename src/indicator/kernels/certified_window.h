// The certified window (stages/certified.h), written once over an op set:
// the sums a row adds to, the decision of the outputs whose newest row is
// row t of a pane, and the kernel over a chunk of the laned layout.  The
// whole-history call runs the kernel at isa::lanes lanes
// (arch/*/certified_window_*.cpp); the live feed (stream/stream.cpp) runs
// the sums and the decision at one lane, a bar at a time.
//
// The op set (kernels/op_set.h) gives, beyond zero, broadcast, load,
// store, add, subtract, multiply, to_floats and store_floats:
//   magnitude(vector)                     |v| in every lane;
//   same_bits(floats, floats)             one bit a lane (lane l at bit
//                                         l): the two have the same bits;
//   less(vector, vector),
//   equal(vector, vector)                 one bit a lane, ordered (false
//                                         where either is a NaN);
//   store_lanes(float* at, std::ptrdiff_t stride, floats)
//                                         lane l to at[l x stride].
//
// Include only from a file compiled for that instruction set (or, at one
// lane, the baseline): everything here has internal linkage.
#ifndef QTV_CERTIFIED_WINDOW_H
#define QTV_CERTIFIED_WINDOW_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/op_set.h"
#include "stages/certified.h"
#include "stages/stages.h"

namespace qtv {
namespace {

// The four sums each row adds to, for every lane: the unweighted sum, the sum
// of |s|, and the complex sum of s turned by conj(z^t) (t the row's place
// in its pane), as two parts.  Stored as four vectors one after the
// other: 4 x lanes doubles a row (suffix_doubles).
template <class isa>
struct certified_sums {
    using vector = typename isa::vector;
    vector unweighted, absolute, re, im;

    static certified_sums zero() { return {isa::zero(), isa::zero(), isa::zero(), isa::zero()}; }
    // Row s at place t of its pane.  conj(z^t) = (p[2t], -p[2t + 1]): the
    // imaginary part adds (-p[2t + 1]) s = -(p[2t + 1] s), which is
    // subtracting p[2t + 1] s (IEEE: x - y is x + (-y), negation exact),
    // without forming the negation.
    void add(vector s, const double* phases, std::ptrdiff_t t) {
        unweighted = isa::add(unweighted, s);
        absolute = isa::add(absolute, isa::magnitude(s));
        re = isa::add(re, isa::multiply(isa::broadcast(phases[2 * t]), s));
        im = isa::subtract(im, isa::multiply(isa::broadcast(phases[2 * t + 1]), s));
    }
    void store(double* at) const {
        isa::store(at, unweighted);
        isa::store(at + isa::lanes, absolute);
        isa::store(at + 2 * isa::lanes, re);
        isa::store(at + 3 * isa::lanes, im);
    }
    static certified_sums load(const double* at) {
        return {isa::load(at), isa::load(at + isa::lanes), isa::load(at + 2 * isa::lanes),
                isa::load(at + 3 * isa::lanes)};
    }
};

// The suffix sums of a pane's rows first + 1 .. last (row r of every lane
// at pane[r x lanes]; row length, past its end, holds none), at slots 0
// .. last - first - 1 of `suffixes`: from the pane's end backwards, so
// each is the sum of rows r .. length - 1 in that order, whichever rows
// are stored; the rows after `last` only summed.
template <class isa>
inline void certified_suffixes(const double* pane, const double* phases, std::int32_t length, std::int32_t first,
                               std::int32_t last, double* suffixes) {
    constexpr std::ptrdiff_t lanes = isa::lanes, sums_per_row = 4 * isa::lanes;
    certified_sums<isa> suffix = certified_sums<isa>::zero();
    if (last == length) suffix.store(suffixes + sums_per_row * (length - first - 1));
    std::int32_t r = length - 1;
    for (; r > last; --r) suffix.add(isa::load(pane + r * lanes), phases, r);
    for (; r > first; --r) {
        suffix.add(isa::load(pane + r * lanes), phases, r);
        suffix.store(suffixes + sums_per_row * (r - first - 1));
    }
}

// The decision of the outputs whose window is rows 0 .. t of one pane
// (prefix) and rows t + 1 .. length - 1 of the pane before (suffix: zero
// sums where there is none), by the bound of stages/certified.cpp.  The
// window's weighted sum is approximated as the unweighted sum minus
// Re(z^(t + 1) F + z^(t + 1 + length) G), F and G the prefix's and the
// suffix's turned sums: row r of the prefix is j = t - r taps back and
// takes z^(t + 1) conj(z^r) = z^(j + 1); row r of the suffix is j = t +
// length - r back and takes z^(t + 1 + length) conj(z^r) = z^(j + 1) too.
template <class isa>
class certified_decision {
public:
    using vector = typename isa::vector;
    using floats = typename isa::floats;
    using sums = certified_sums<isa>;

    struct output {
        vector approximation, bound, sigma;  // A, B and Sigma~ (the tests' invariant)
        floats value;                        // the output, in the lanes decided
        int decided;                         // one bit a lane
    };

    certified_decision(const certified_tables& window, std::int32_t length)
        : phases_(window.phases),
          length_(length),
          relative_(isa::broadcast(window.sum_rounding + window.weights + window.fast)),
          absolute_(isa::broadcast(window.absolute)),
          reciprocal_(isa::broadcast(window.reciprocal)),
          bound_scale_(isa::broadcast(window.bound_scale)),
          quotient_scale_(isa::broadcast(window.quotient_scale)),
          quotient_floor_(isa::broadcast(window.quotient_floor)),
          largest_sum_(isa::broadcast(window.largest_sum)) {}

    output operator()(const sums& prefix, const sums& suffix, std::ptrdiff_t t) const {
        const vector unweighted = isa::add(prefix.unweighted, suffix.unweighted);
        const vector sigma = isa::add(prefix.absolute, suffix.absolute);
        const double* p1 = phases_ + 2 * (t + 1);
        const double* p2 = phases_ + 2 * (t + 1 + length_);
        const vector first = isa::subtract(isa::multiply(isa::broadcast(p1[0]), prefix.re),
                                           isa::multiply(isa::broadcast(p1[1]), prefix.im));
        const vector second = isa::subtract(isa::multiply(isa::broadcast(p2[0]), suffix.re),
                                            isa::multiply(isa::broadcast(p2[1]), suffix.im));
        const vector approximation = isa::subtract(unweighted, isa::add(first, second));
        const vector bound = isa::add(isa::multiply(relative_, sigma), absolute_);
        // The quotient's interval [low, high] holds S / W (certified.cpp).
        const vector quotient = isa::multiply(approximation, reciprocal_);
        const vector margin =
            isa::add(isa::add(isa::multiply(isa::multiply(bound, reciprocal_), bound_scale_),
                              isa::multiply(isa::magnitude(quotient), quotient_scale_)),
                     quotient_floor_);
        const floats low = isa::to_floats(isa::subtract(quotient, margin));
        const floats high = isa::to_floats(isa::add(quotient, margin));
        // Decided: both ends narrow to the same bits, and the sums are
        // finite and far from overflow.  A window of zeros (Sigma~ = 0,
        // every s a zero) has the literal sum +0.0; there every sum formed
        // from +0.0 is +0.0, so A = +0.0, q = +0.0, and high = narrow(0 +
        // margin) is +0.0 too (margin is a few subnormals), while low is
        // -0.0: `high` is every decided lane's value.
        const int same = isa::same_bits(low, high);
        const int bounded = isa::less(sigma, largest_sum_);
        const int zeros = isa::equal(sigma, isa::zero());
        return {approximation, bound, sigma, high, (same & bounded) | zeros};
    }

private:
    const double* phases_;
    std::ptrdiff_t length_;
    vector relative_, absolute_, reciprocal_, bound_scale_, quotient_scale_, quotient_floor_, largest_sum_;
};

// Outputs the bound leaves open, literally, as window_output sums them
// (weights in tap order from 0.0, the quotient narrowed), up to
// literal_group at a time: one sum's additions wait on each other, a chain
// of length of them, so several sums side by side keep the adders busy
// (at length 5,000 on 1,000,000 bars of a random walk, one sum after the
// other took 13% of the call).  Each sum keeps its own order, so each has
// window_output's bits.
constexpr int literal_group = 8;

inline void literal_outputs(const window_args& chunk, std::int32_t lanes, const std::int32_t* index, int count) {
    const double* at[literal_group];
    double sum[literal_group];
    for (int k = 0; k < literal_group; ++k) {
        // Lane l's output m reads rows m + length - 1 - j of lane l; a
        // group not full repeats its first output.
        const std::int32_t i = index[k < count ? k : 0];
        const std::int32_t lane = i / chunk.run, m = i - lane * chunk.run;
        at[k] = chunk.rows + std::ptrdiff_t{m + chunk.length - 1} * lanes + lane;
        sum[k] = 0.0;
    }
    const double* const weights = chunk.weights;
    for (std::int32_t j = 0; j < chunk.length; ++j) {
        const double weight = weights[j];
        const std::ptrdiff_t back = std::ptrdiff_t{j} * lanes;
        QTV_UNROLL for (int k = 0; k < literal_group; ++k) sum[k] = sum[k] + weight * at[k][-back];
    }
    for (int k = 0; k < count; ++k) *output_of(chunk, index[k]) = narrow(sum[k] / chunk.weight_sum);
}

// The kernel over a chunk: every lane's output of one row at a time, from
// the sums kept per lane, and the literal sum for the outputs the bound
// leaves open.
//
// The rows are cut into panes of `length` from the chunk's first output
// row, row length - 1, whose pane before is the head (rows 0 .. length -
// 2, the pane before's rows 1 .. length - 1): every pane holds outputs,
// and the head is only summed backwards (cut from row 0, a chunk of runs
// as short as the length summed its head forwards too, for one output a
// lane).  A pane's prefix sums run forwards, and the pane before's
// suffix sums are formed backwards from its end, as the table the pane's
// outputs read.  The table holds window.suffix_rows rows: where that is less than
// length (histories whose promised memory has no room for a whole
// pane's), the pane goes in pieces of that many rows, and each piece's
// suffix sums are formed again from the pane before's end, storing only
// the piece's rows.  A suffix sum is the same sum in the same order
// whichever piece forms it, so the outputs, and the bound, are the same.
//
// The outputs the bound leaves open are summed literally a group at a
// time, as soon as a group is full: their windows are the rows the loop
// has just read, still in the cache (summed at the chunk's end, a long
// chunk's rows came back from memory: at length 5,000 over 1,000,000 bars
// that took a tenth of the call).  (Where the kernel gives the chunk up,
// the literal kernel writes every output again.)
template <class isa, bool instrumented>
std::int32_t certified_lanes(const window_args& chunk, const certified_tables& window) {
    using sums = certified_sums<isa>;
    constexpr std::int32_t lanes = isa::lanes;
    constexpr std::ptrdiff_t sums_per_row = 4 * lanes;
    constexpr int all_lanes = (1 << lanes) - 1;
    const double* const rows = chunk.rows;
    const std::int32_t length = chunk.length, run = chunk.run, outputs = chunk.outputs;
    float* const output = chunk.output;
    const std::ptrdiff_t stride = chunk.lane_stride;
    const std::int32_t piece = window.suffix_rows > 0 && window.suffix_rows < length ? window.suffix_rows : length;
    const double* const phases = window.phases;
    double* const suffixes = window.suffixes;
    const certified_decision<isa> decision(window, length);
    // Outputs m below this have every lane's index below `outputs`: all
    // but the last chunk's last lane.
    const std::int64_t whole_rows = std::int64_t{outputs} - std::int64_t{lanes - 1} * run;
    std::int32_t undecided = 0;
    // The open outputs not yet summed: fewer than a group, and one row's.
    std::int32_t group[std::size_t{literal_group} + std::size_t{lanes}];
    int grouped = 0;
    for (std::int32_t pane = 0; pane * std::int64_t{length} < run; ++pane) {
        // Outputs m = start .. start + pane_rows - 1, rows m + length - 1;
        // the pane before's row r at before[r x lanes], r >= 1 read.
        const std::int32_t start = pane * length;
        const std::int32_t pane_rows = run - start < length ? run - start : length;
        const double* const newest_rows = rows + (std::ptrdiff_t{start} + length - 1) * lanes;
        const double* const before = newest_rows - std::ptrdiff_t{length} * lanes;
        sums prefix = sums::zero();
        for (std::int32_t first = 0; first < pane_rows; first += piece) {
            const std::int32_t last = pane_rows - first < piece ? pane_rows : first + piece;
            certified_suffixes<isa>(before, phases, length, first, last, suffixes);
            for (std::int32_t t = first; t < last; ++t) {
                prefix.add(isa::load(newest_rows + std::ptrdiff_t{t} * lanes), phases, t);
                const std::int32_t m = start + t;
                const sums suffix = sums::load(suffixes + sums_per_row * (t - first));
                const typename certified_decision<isa>::output decided = decision(prefix, suffix, t);
                if constexpr (instrumented) {
                    double a[std::size_t{lanes}], b[std::size_t{lanes}], sum[std::size_t{lanes}];
                    isa::store(a, decided.approximation);
                    isa::store(b, decided.bound);
                    isa::store(sum, decided.sigma);
                    for (std::int32_t lane = 0; lane < lanes; ++lane) {
                        const std::int64_t index = std::int64_t{lane} * run + m;
                        if (index < outputs) {
                            window.approximations[index] = a[lane];
                            window.bounds[index] = b[lane];
                            window.sums[index] = sum[lane];
                        }
                    }
                    continue;
                }
                if (decided.decided == all_lanes && m < whole_rows) {
                    isa::store_lanes(output + m, stride, decided.value);
                    continue;
                }
                float values[std::size_t{lanes}];
                isa::store_floats(values, decided.value);
                for (std::int32_t lane = 0; lane < lanes; ++lane) {
                    if (std::int64_t{lane} * run + m >= outputs) break;
                    const std::int32_t index = lane * run + m;
                    if ((decided.decided >> lane) & 1) {
                        output[std::ptrdiff_t{lane} * stride + m] = values[lane];
                    } else {
                        group[grouped++] = index;
                        ++undecided;
                    }
                }
                if (grouped >= literal_group) {
                    literal_outputs(chunk, lanes, group, literal_group);
                    grouped -= literal_group;
                    for (int k = 0; k < grouped; ++k) group[k] = group[literal_group + k];
                }
                // Too many left to the literal sum (a cancelling series, an
                // infinite price): the chunk is the literal kernel's.
                if (std::int64_t{undecided} * window.undecided_share > (std::int64_t{m} + 64) * lanes) return -1;
            }
        }
    }
    if (grouped > 0) literal_outputs(chunk, lanes, group, grouped);
    return undecided;
}

template <class isa>
std::int32_t certified_window_of(const window_args& chunk, const certified_tables& window) {
    if (window.approximations != nullptr) return certified_lanes<isa, true>(chunk, window);
    return certified_lanes<isa, false>(chunk, window);
}

}  // namespace
}  // namespace qtv

#endif  // QTV_CERTIFIED_WINDOW_H
