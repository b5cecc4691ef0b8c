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
#include <vector>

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
// value set aside to stand for it.  Keys of a wide range (hashes, times)
// are shared out among `threads` threads (the calling one included), the
// codes the same for every thread count.  Where first_rows is not null it
// gets, for each code, the row where it first appears.
std::int64_t factorize(const std::int64_t* keys, const std::uint8_t* missing, std::int64_t count,
                       std::int64_t* codes, std::int64_t threads = 1, std::vector<std::int64_t>* first_rows = nullptr);

// One chunk of a string column as Arrow's columnar format lays it out:
// binary views (16 bytes a row: the length, then the bytes where at most
// 12, else a 4-byte prefix, the data buffer's index and the offset in it),
// or 32-bit or 64-bit offsets into one data buffer.  What bounds the reads:
// a view's bytes lie within data_sizes[its buffer] of that buffer, a row's
// offsets within first .. last (the chunk's own first and last offsets).
struct string_chunk {
    enum class layout { views, offsets32, offsets64 };
    layout kind;
    std::int64_t rows;
    std::int64_t offset;              // the chunk's first row in its buffers
    const std::uint8_t* validity;     // a bit a row, set where present; null where none is missing
    const void* index;                // the views, or the offsets
    const std::uint8_t* const* data;  // the data buffers (offsets: one)
    std::int64_t data_count;          // how many
    const std::int64_t* data_sizes;   // views: each data buffer's bytes
    std::int64_t first, last;         // offsets: the bytes of the chunk's rows
};

// Whether the string of each row (the chunks' rows in turn) is the string
// of the row where its code first appears (first_rows[code], each one of
// the rows; a missing string equal to a missing one only): the check, byte
// for byte, that codes made of hashes are the strings' own.  A code outside
// 0 .. groups - 1, or a row whose view or offsets reach outside its
// buffers, makes it false.  The rows are shared out among `threads`
// threads.
bool same_as_first(const std::vector<string_chunk>& chunks, const std::int64_t* codes, const std::int64_t* first_rows,
                   std::int64_t groups, std::int64_t threads);

// The rows grouped by code, each group's rows in their order (a counting
// sort: stable, O(count)): permutation[offsets[c] .. offsets[c + 1] - 1]
// are the rows of code c.  offsets has groups + 1 elements.
void group_rows(const std::int64_t* codes, std::int64_t count, std::int64_t groups, std::int64_t* permutation,
                std::int64_t* offsets);

// The rows sorted by code (each 0 .. groups - 1), then by each of `keys`
// in turn (key_count int64 arrays), equal rows in their order: a stable
// LSD radix sort, 11 bits a pass over the bits in which each key's values
// differ, O(count) a pass, each pass shared out among `threads` threads
// (the calling one included), the order the same for every thread count.  offsets (groups + 1 elements)
// gets where each code's rows begin in the permutation, as group_rows.
void sort_rows(const std::int64_t* codes, std::int64_t groups, const std::int64_t* const* keys, int key_count,
               std::int64_t count, std::int64_t* permutation, std::int64_t* offsets, std::int64_t threads = 1);

// How rows stand, in one pass: grouped_in_order where each code's rows are
// consecutive (codes never decrease) with keys nondecreasing within;
// in_key_order where keys never decrease over all rows (the panel layout:
// time, instruments interleaved); else unordered.
enum class row_order { grouped_in_order, in_key_order, unordered };
row_order order_of(const std::int64_t* codes, const std::int64_t* keys, std::int64_t count);

}  // namespace qtv_python

#endif  // QTV_PYTHON_GROUPING_H
