// The grouping of a frame's rows into histories, for the Python package:
// keys to dense codes, the layout check and the permutation that puts each
// instrument's rows together in bar order.  What the keys and orders mean
// is decided before (qtv/_frame.py turns every library's values into int64
// keys of the same equality and order); this file only sees int64 arrays.
// Plain C++ over raw arrays; core.cpp binds it.
#ifndef QTV_PYTHON_GROUPING_H
#define QTV_PYTHON_GROUPING_H

#include <cstddef>
#include <cstdint>

namespace qtv_python {

// Memory for a row-sized array that is written once and read a few times
// (a permutation, a sort's buffers, a new result), released with
// release_rows.  Large
// blocks come in huge pages where the system gives them on request: a
// fresh block costs a fault per page, and at 4 KB pages the faults of
// the buffers of a sort of millions of rows cost more than its passes.
void* rows_memory(std::size_t bytes);
void release_rows(void* memory) noexcept;

// Dense codes 0 .. groups - 1 for keys, in the order each key first
// appears; returns groups.  Rows whose `missing` byte is nonzero (where
// missing is not null) share one code of their own, whatever their key
// holds: a missing key is an instrument apart from every value, with no
// value set aside to stand for it.
std::int64_t factorize(const std::int64_t* keys, const std::uint8_t* missing, std::int64_t count,
                       std::int64_t* codes);

// The rows grouped by code, each group's rows in their order (a counting
// sort: stable, O(count)): permutation[offsets[c] .. offsets[c + 1] - 1]
// are the rows of code c.  offsets has groups + 1 elements.
void group_rows(const std::int64_t* codes, std::int64_t count, std::int64_t groups, std::int64_t* permutation,
                std::int64_t* offsets);

// The rows sorted by code, then by each of `keys` in turn (key_count int64
// arrays), equal rows in their order: a stable LSD radix sort, 11 bits a
// pass over the bits in which each key's values differ, O(count) a pass.
void sort_rows(const std::int64_t* codes, const std::int64_t* const* keys, int key_count, std::int64_t count,
               std::int64_t* permutation);

// How rows stand, in one pass: grouped_in_order where each code's rows are
// consecutive (codes never decrease) with keys nondecreasing within;
// in_key_order where keys never decrease over all rows (the panel layout:
// time, instruments interleaved); else unordered.
enum class row_order { grouped_in_order, in_key_order, unordered };
row_order order_of(const std::int64_t* codes, const std::int64_t* keys, std::int64_t count);

}  // namespace qtv_python

#endif  // QTV_PYTHON_GROUPING_H
