// Many histories at once, for the Python package: histories laid end to end
// with their offsets, each computed as the module computes it, over a pool
// of threads; and the grouping of a frame's rows into histories, in one
// pass.  Plain C++ over raw arrays; core.cpp binds it.
#ifndef QTV_PYTHON_MANY_H
#define QTV_PYTHON_MANY_H

#include <cstdint>

namespace qtv_python {

// History k is bars offsets[k] .. offsets[k + 1] - 1 of high and low
// (offsets[0] = 0, nondecreasing, each history at most INT32_MAX bars).
struct histories {
    const float* high;
    const float* low;
    const std::int64_t* offsets;
    std::int64_t count;
    std::int64_t bars() const { return offsets[count]; }
};

// Every history at each of the lengths: length g of bar i goes to
// output[g x bars + i], the module's value where it writes one and NaN
// elsewhere; written, where not null, gets 1 and 0 alike.  The (history,
// length) pairs are shared out among `threads` threads (the calling one
// included); each pair is one call of the computation, so the values are
// the same for every thread count.
void compute_many(const histories& h, const std::int32_t* lengths, std::int64_t length_count, float* output,
                  std::uint8_t* written, int threads);

// Dense codes 0 .. groups - 1 for keys, in the order each key first
// appears; returns groups.
std::int64_t factorize(const std::int64_t* keys, std::int64_t count, std::int64_t* codes);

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

#endif  // QTV_PYTHON_MANY_H
