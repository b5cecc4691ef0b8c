// Two-dimensional prices, a column per instrument, in the layout the caller
// holds them: C order (numpy's default), Fortran order or a view with any
// strides, each column one history.  Plain C++ over raw arrays; core.cpp
// binds it.
#ifndef QTV_PYTHON_WIDE_H
#define QTV_PYTHON_WIDE_H

#include <cstdint>

#include "segments.h"

namespace qtv_python {

// A table as numpy lays one out: bar i of column k at data[i x bar_stride +
// k x column_stride], the strides in elements and of either sign.
template <class T>
struct table_view {
    T* data;
    std::int64_t bars, columns;
    std::int64_t bar_stride, column_stride;
};

// Column k of high and low, at each of the lengths: length g into column
// g x columns + k of output, the module's value where it writes one; the
// bars it writes none for keep what output held or, where `fill`, become
// NaN.  written, where not null, is a Fortran-order array of output's shape
// that gets 1 and 0 alike.  output must not overlap the prices.  Price is
// float, or double: each price then rounded to the nearest float (beyond
// the float range an infinity), as a cast rounds it.  The pairs (length,
// block of columns) are shared out among `threads` threads (the calling one
// included); each column's values are one call's over it (where it is
// copied a piece at a time, each piece from the smoothed values the piece
// before ended with), the same for every thread count and every layout.
//
// Where the rows are shared among the threads (segments of every column's
// bars, segments.h), tuning forces the segments as compute_many's does; the
// result is the output bars that their repairs computed again.
template <class Price>
std::int64_t compute_wide(const table_view<const Price>& high, const table_view<const Price>& low,
                          const std::int32_t* lengths, std::int64_t length_count, const table_view<float>& output,
                          bool fill, std::uint8_t* written, int threads, const segment_tuning& tuning = {});

// Output bars a piece of a column takes where compute_wide copies the
// column a piece at a time (the first piece's from its first output on),
// or all of them where the column is one piece: where its copies are cut.
std::int64_t piece_outputs(std::int64_t bars, std::int32_t length);

}  // namespace qtv_python

#endif  // QTV_PYTHON_WIDE_H
