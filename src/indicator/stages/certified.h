// The window in O(1) a bar, bit for bit: a fast approximation of each
// output's weighted sum with a rigorous bound on its distance from the
// literal sum, and the literal sum only where the bound cannot decide the
// float.  certified.cpp derives the bound; kernels/certified_window.h is the
// kernel.
//
// The weights are 1 - cos(theta (j + 1)), so a window's weighted sum is a
// unweighted sliding sum of the smoothed movement minus the real part of a
// complex sliding sum of it turned by phases z^k, z = e^(i theta).  The bars
// are cut into panes of `length` rows; an output's window is a suffix of one
// pane and a prefix of the next, so each partial sum runs over at most
// `length` terms with phases taken from the pane's own start, and its error
// is of the size of the literal sum's own, however long the history.
#ifndef QTV_CERTIFIED_H
#define QTV_CERTIFIED_H

#include <cstddef>
#include <cstdint>

namespace qtv {

// Doubles of the phase table: z^m for m = 0 .. 2 length, (re, im) pairs.
constexpr std::size_t phase_doubles(std::int32_t length) { return 2 * (2 * static_cast<std::size_t>(length) + 1); }

// Doubles of the suffix sums of `rows` rows of a pane, four sums (unweighted,
// |s|, and the turned sum's two parts) of `lanes` lanes a row.
constexpr std::size_t suffix_doubles(std::int32_t rows, std::int32_t lanes) {
    return 4 * static_cast<std::size_t>(lanes) * static_cast<std::size_t>(rows);
}

struct certified_tables {
    // z^m for m = 0 .. 2 length, (re, im) pairs: phase_doubles(length).
    const double* phases;
    // The kernel's scratch: the suffix sums of suffix_rows rows of the
    // pane before (suffix_doubles(suffix_rows, lanes)).  With fewer rows
    // than length the kernel forms them again for each piece of the pane
    // (certified_window.h): the same sums, in the same order, in less
    // memory.
    double* suffixes;
    std::int32_t suffix_rows;
    // |A - S| <= (sum_rounding + weights + fast) x Sigma~ + absolute for the
    // approximation A and the literal sum S of every output, Sigma~ the
    // window's sum of |s| as computed; each term bounds one source of the
    // distance (certified.cpp): the literal sum's rounding (|S - T|, T its
    // exact value), the weights the fast method stands for (|T - T^|, T^
    // the exact value of the fast formula), the fast method's rounding
    // (|A - T^|, with absolute).
    double sum_rounding;
    double weights;
    double fast;
    double absolute;
    // 1 / weight_sum rounded, and the margins of the quotient's interval.
    double reciprocal;
    double bound_scale;     // applied to bound x reciprocal
    double quotient_scale;  // applied to |A x reciprocal|
    double quotient_floor;  // added
    // Sums of |s| at or above this take the literal sum: their bound is
    // meaningless or could overflow.
    double largest_sum;
    // More than one output in this many left open (after the first 256):
    // the kernel stops and returns -1, for the literal kernel to take the
    // chunk.
    std::int32_t undecided_share;
    // Tests only: where not null, the kernel stores A, the bound and
    // Sigma~ of every output (lane l's output m at l x run + m) and
    // decides nothing.
    double* approximations;
    double* bounds;
    double* sums;
};

// Doubles a kernel of `lanes` lanes needs beside the chunks: the phases and
// the suffix sums of suffix_rows rows (1 .. length).
constexpr std::size_t certified_doubles(std::int32_t length, std::int32_t lanes, std::int32_t suffix_rows) {
    return phase_doubles(length) + suffix_doubles(suffix_rows, lanes);
}

// Fills the phases (phase_doubles(length) of them, at `phases`) and the
// bound for these weights, in double and double-double arithmetic; the
// caller sets the scratch (suffixes, suffix_rows).  Runs in the call's
// floating-point environment (round to nearest, no flushing).
void prepare_certified(const double* weights, std::int32_t length, double weight_sum, double* phases,
                       certified_tables& window);

}  // namespace qtv

#endif  // QTV_CERTIFIED_H
