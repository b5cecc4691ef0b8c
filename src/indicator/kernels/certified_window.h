// The certified window (stages/certified.h) over a chunk of the laned
// layout, written once over an op set (op_set.h; also magnitude, and
// same_bits, less and equal, one bit a lane): every lane's output of one
// row at a time, from block sums kept per lane, decided by the bound of
// stages/certified.cpp, and the literal sum for the outputs it cannot
// decide.
//
// Include only from a file compiled for that instruction set.
#ifndef QTV_CERTIFIED_WINDOW_H
#define QTV_CERTIFIED_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/kernels.h"
#include "kernels/op_set.h"
#include "stages/certified.h"
#include "stages/stages.h"

namespace qtv {
namespace {

// An output the bound leaves open holds this NaN until its literal sum:
// the bound decides finite values only, so no decided output has it.
constexpr std::uint32_t undecided_pattern = 0x7FC0DEADu;

// The four sums each row adds to: the plain sum, the sum of |s|, and the
// complex sum's two parts, for every lane.
template <class isa>
struct block_sums {
    typename isa::vector plain, absolute, re, im;

    static block_sums zero() { return {isa::zero(), isa::zero(), isa::zero(), isa::zero()}; }
    void add(typename isa::vector s, double c, double d) {
        plain = isa::add(plain, s);
        absolute = isa::add(absolute, isa::magnitude(s));
        re = isa::add(re, isa::multiply(isa::broadcast(c), s));
        im = isa::add(im, isa::multiply(isa::broadcast(d), s));
    }
    void store(double* at) const {
        isa::store(at, plain);
        isa::store(at + isa::lanes, absolute);
        isa::store(at + 2 * isa::lanes, re);
        isa::store(at + 3 * isa::lanes, im);
    }
    static block_sums load(const double* at) {
        return {isa::load(at), isa::load(at + isa::lanes), isa::load(at + 2 * isa::lanes),
                isa::load(at + 3 * isa::lanes)};
    }
};

template <class isa, bool instrumented>
std::int32_t certified_lanes(const window_args& chunk, const certified_window& window) {
    using vector = typename isa::vector;
    using sums = block_sums<isa>;
    constexpr std::int32_t lanes = isa::lanes;
    constexpr std::ptrdiff_t sums_per_row = 4 * lanes;
    static_assert(sums_per_row <= certified_window::suffix_doubles_per_row, "room for one row's suffix sums");
    const double* const rows = chunk.rows;
    const std::int32_t length = chunk.length, run = chunk.run, outputs = chunk.outputs;
    float* const output = chunk.output;
    const std::int32_t total_rows = run + length - 1;
    const double* phases = window.phases;
    double* suffixes = window.suffixes;
    const vector relative = isa::broadcast(window.literal + window.weights + window.fast);
    const vector absolute = isa::broadcast(window.absolute);
    const vector reciprocal = isa::broadcast(window.reciprocal);
    const vector bound_scale = isa::broadcast(window.bound_scale);
    const vector quotient_scale = isa::broadcast(window.quotient_scale);
    const vector quotient_floor = isa::broadcast(window.quotient_floor);
    const vector largest_sum = isa::broadcast(window.largest_sum);
    std::int32_t undecided = 0;
    // Each lane's first and last output left open: the literal pass reads
    // only between them, not every output of the chunk again (that scan
    // took a third of the kernel's time where a chunk had any).
    std::int32_t first_open[std::size_t{lanes}], last_open[std::size_t{lanes}];
    for (std::int32_t lane = 0; lane < lanes; ++lane) {
        first_open[lane] = run;
        last_open[lane] = -1;
    }
    float undecided_mark;
    std::memcpy(&undecided_mark, &undecided_pattern, sizeof undecided_mark);
    for (std::int32_t block = 0; block * std::int64_t{length} < total_rows; ++block) {
        const std::int32_t start = block * length;
        if (block > 0) {
            // The block before, backwards: its suffix sums from every row to
            // its end, phases from its own start.  Row length holds none.
            sums suffix = sums::zero();
            suffix.store(suffixes + sums_per_row * length);
            for (std::int32_t t = length - 1; t >= 0; --t) {
                suffix.add(isa::load(rows + std::ptrdiff_t{start - length + t} * lanes), phases[2 * t],
                           -phases[2 * t + 1]);
                suffix.store(suffixes + sums_per_row * t);
            }
        }
        // This block forwards: the prefix sums up to each row, and the
        // output whose newest row it is.
        sums prefix = sums::zero();
        for (std::int32_t t = 0; t < length && start + t < total_rows; ++t) {
            const std::int32_t newest = start + t;
            prefix.add(isa::load(rows + std::ptrdiff_t{newest} * lanes), phases[2 * t], -phases[2 * t + 1]);
            if (newest < length - 1) continue;
            const std::int32_t m = newest - (length - 1);
            const sums suffix = block > 0 ? sums::load(suffixes + sums_per_row * (t + 1)) : sums::zero();
            const vector plain = isa::add(prefix.plain, suffix.plain);
            const vector sigma = isa::add(prefix.absolute, suffix.absolute);
            // Re(z^(t + 1) F) + Re(z^(t + 1 + length) G).
            const double* p1 = phases + 2 * std::ptrdiff_t{t + 1};
            const double* p2 = phases + 2 * (std::ptrdiff_t{t} + 1 + length);
            const vector first = isa::subtract(isa::multiply(isa::broadcast(p1[0]), prefix.re),
                                               isa::multiply(isa::broadcast(p1[1]), prefix.im));
            const vector second = isa::subtract(isa::multiply(isa::broadcast(p2[0]), suffix.re),
                                                isa::multiply(isa::broadcast(p2[1]), suffix.im));
            const vector approximation = isa::subtract(plain, isa::add(first, second));
            const vector bound = isa::add(isa::multiply(relative, sigma), absolute);
            if constexpr (instrumented) {
                double a[std::size_t{lanes}], b[std::size_t{lanes}], sum[std::size_t{lanes}];
                isa::store(a, approximation);
                isa::store(b, bound);
                isa::store(sum, sigma);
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
            const vector quotient = isa::multiply(approximation, reciprocal);
            const vector margin =
                isa::add(isa::add(isa::multiply(isa::multiply(bound, reciprocal), bound_scale),
                                  isa::multiply(isa::magnitude(quotient), quotient_scale)),
                         quotient_floor);
            const typename isa::floats low = isa::to_floats(isa::subtract(quotient, margin));
            const typename isa::floats high = isa::to_floats(isa::add(quotient, margin));
            // Decided: both ends narrow to the same bits, and the sums are
            // finite and far from overflow; a window of zeros is +0.0.
            const int same = isa::same_bits(low, high);
            const int bounded = isa::less(sigma, largest_sum);
            const int zeros = isa::equal(sigma, isa::zero());
            const int decided = (same & bounded) | zeros;
            float values[std::size_t{lanes}];
            isa::store_floats(values, low);
            constexpr int every_lane = (1 << lanes) - 1;
            if (decided == every_lane && zeros == 0 && std::int64_t{lanes - 1} * run + m < outputs) {
                // The usual row: every lane decided, none a window of zeros.
                QTV_UNROLL for (std::int32_t lane = 0; lane < lanes; ++lane) {
                    output[std::ptrdiff_t{lane} * run + m] = values[lane];
                }
                continue;
            }
            for (std::int32_t lane = 0; lane < lanes; ++lane) {
                const std::int64_t index = std::int64_t{lane} * run + m;
                if (index >= outputs) break;
                if ((zeros >> lane) & 1) {
                    output[index] = 0.0f;
                } else if ((decided >> lane) & 1) {
                    output[index] = values[lane];
                } else {
                    output[index] = undecided_mark;
                    ++undecided;
                    if (first_open[lane] == run) first_open[lane] = m;
                    last_open[lane] = m;
                }
            }
            // Too many left to the literal sum (a cancelling series, an
            // infinite price): the chunk is the literal kernel's.
            if (std::int64_t{undecided} * window.undecided_share > (std::int64_t{m} + 64) * lanes) return -1;
        }
    }
    // The few outputs the bound left open, literally.
    for (std::int32_t lane = 0; lane < lanes && undecided > 0; ++lane) {
        for (std::int32_t m = first_open[lane]; m <= last_open[lane]; ++m) {
            const std::int64_t index = std::int64_t{lane} * run + m;
            std::uint32_t pattern;
            std::memcpy(&pattern, &output[index], sizeof pattern);
            if (pattern == undecided_pattern) {
                output[index] = window_output(rows + std::ptrdiff_t{m + length - 1} * lanes + lane, lanes,
                                              chunk.weights, length, chunk.weight_sum);
            }
        }
    }
    return undecided;
}

template <class isa>
std::int32_t window_certified_of(const window_args& chunk, const certified_window& window) {
    if (window.approximations != nullptr) return certified_lanes<isa, true>(chunk, window);
    return certified_lanes<isa, false>(chunk, window);
}

}  // namespace
}  // namespace qtv

#endif  // QTV_CERTIFIED_WINDOW_H
