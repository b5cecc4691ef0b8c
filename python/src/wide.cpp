#include "wide.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QTV_WIDE_SSE2 1
#endif

#include "driver/compute.h"
#include "driver/fp_environment.h"
#include "grouping.h"
#include "many.h"

namespace qtv_python {
namespace {

// The most columns a block holds: sixteen floats, a cache line of a C-order
// row, four steps of the transposition, so that each line a block reads
// serves it whole.  Measured on a Zen 3 machine (AMD EPYC, 512 KB of L2 a
// core), 200 columns of 100,000 bars, float32 and float64 prices, out= in
// either order, interleaved in one run: against four columns a block (whose
// pieces stay in L2, but each line of a row is read by four blocks), 0.66
// to 0.77 of the time on one thread at length 14, 0.84 to 0.94 at 500, and
// on the default threads 1.00 to 1.06 at 14 and 0.90 to 1.01 at 500.
constexpr std::int64_t block_columns = 16;

// A block's own copies of a piece of its columns, per thread: the prices
// (and the outputs, where output is not written column by column) of up to
// block_columns columns, in at most this many bytes; fewer columns a block
// where a piece is longer (a chunk of long lengths' plans, or a whole
// history where its plan has a single chunk).
constexpr std::int64_t copy_bytes = std::int64_t{16} << 20;

// Output bars a piece of a copied block aims at (outputs_of_piece).  Measured
// on a Zen 5 machine, 200 columns of 100,000 bars in C order on one
// thread, lengths 14 to 1,000: pieces of one chunk (10,752 to 35,616 bars
// there) were as fast as any longer ones, and whole columns 1.2 to 1.3
// times slower; the parts cost more where a chunk is shorter (the
// baseline kernels' 1,008 to 2,016 bars).
constexpr std::int64_t piece_target_bars = 8192;

#if defined(__GNUC__)
#define QTV_WIDE_INLINE inline __attribute__((always_inline))
#else
#define QTV_WIDE_INLINE inline
#endif

#if defined(QTV_WIDE_SSE2)
// Four prices as floats: doubles rounded to the nearest float, as a cast
// rounds them (beyond the float range an infinity).
QTV_WIDE_INLINE __m128 four_floats(const float* p) { return _mm_loadu_ps(p); }
QTV_WIDE_INLINE __m128 four_floats(const double* p) {
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(p)), _mm_cvtpd_ps(_mm_loadu_pd(p + 2)));
}
#endif

// The 4 x 4 prices at src (rows src_stride apart) into dst transposed
// (rows dst_stride apart), as floats.  Always inlined: a call a tile costs
// as much as the tile.
template <class Price>
QTV_WIDE_INLINE void transpose_4x4(const Price* src, std::int64_t src_stride, float* dst, std::int64_t dst_stride) {
#if defined(QTV_WIDE_SSE2)
    const __m128 r0 = four_floats(src), r1 = four_floats(src + src_stride);
    const __m128 r2 = four_floats(src + 2 * src_stride), r3 = four_floats(src + 3 * src_stride);
    const __m128 t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpacklo_ps(r2, r3);
    const __m128 t2 = _mm_unpackhi_ps(r0, r1), t3 = _mm_unpackhi_ps(r2, r3);
    _mm_storeu_ps(dst, _mm_movelh_ps(t0, t1));
    _mm_storeu_ps(dst + dst_stride, _mm_movehl_ps(t1, t0));
    _mm_storeu_ps(dst + 2 * dst_stride, _mm_movelh_ps(t2, t3));
    _mm_storeu_ps(dst + 3 * dst_stride, _mm_movehl_ps(t3, t2));
#else
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dst[j * dst_stride + i] = static_cast<float>(src[i * src_stride + j]);
#endif
}

// A hint that the cache line of p is read (or written) soon: the rows of a
// row-major table, a block's few floats each, lie a whole row apart, and a
// hardware prefetcher that keeps to a page sees only a few of them.
QTV_WIDE_INLINE void soon(const void* p, bool write) {
#if defined(__GNUC__)
    if (write) __builtin_prefetch(p, 1);
    else __builtin_prefetch(p, 0);
#elif defined(QTV_WIDE_SSE2)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#endif
}

// Where the bars of a copy lie: bar i of column k at data[i x bar + k x
// column].
template <class T>
struct strides {
    T* data;
    std::int64_t bar, column;
    QTV_WIDE_INLINE T* at(std::int64_t i, std::int64_t k) const { return data + i * bar + k * column; }
    // A table that lies by rows: the bars are a row apart.
    QTV_WIDE_INLINE bool by_rows() const { return std::llabs(bar) > std::llabs(column); }
};

// Asks for the cache lines of bar i of `count` columns: its first and last
// float, and every line between.
template <class T>
QTV_WIDE_INLINE void ask_row(const strides<T>& side, std::int64_t i, std::int64_t count, bool write) {
    constexpr std::int64_t per_line = 64 / static_cast<std::int64_t>(sizeof(T));
    const std::int64_t step = std::max<std::int64_t>(1, per_line / std::max<std::int64_t>(1, std::llabs(side.column)));
    for (std::int64_t k = 0; k < count; k += step) soon(side.at(i, k), write);
    soon(side.at(i, count - 1), write);
}

// Bars first .. last - 1 of `count` columns from one layout to another.
// Where either side lies by rows, the bars (the long side) go in the outer
// loop, so that each of the few columns of the other side is one stream,
// and that side's rows are asked for `ahead` bars before they are reached;
// numpy's two orders meet each other's transpose there, four bars by four
// columns a step.  Two column-major sides go column by column.
template <class Price>
void copy_bars(strides<const Price> from, strides<float> to, std::int64_t first, std::int64_t last,
               std::int64_t count) {
    if (first >= last || count == 0) return;
    from.data = from.at(first, 0);
    to.data = to.at(first, 0);
    const std::int64_t bars = last - first;
    const bool from_rows = from.by_rows(), to_rows = to.by_rows();
    if (!from_rows && !to_rows) {
        for (std::int64_t k = 0; k < count; ++k) {
            if (from.bar == 1 && to.bar == 1) {
                // Contiguous both sides: four prices a step.  Written out,
                // not left to the compiler: the module is built for size,
                // where GCC keeps the loop a price at a time.
                const Price* source = from.at(0, k);
                float* target = to.at(0, k);
                std::int64_t i = 0;
#if defined(QTV_WIDE_SSE2)
                for (; i + 4 <= bars; i += 4) _mm_storeu_ps(target + i, four_floats(source + i));
#endif
                for (; i < bars; ++i) target[i] = static_cast<float>(source[i]);
            } else {
                for (std::int64_t i = 0; i < bars; ++i) *to.at(i, k) = static_cast<float>(*from.at(i, k));
            }
        }
        return;
    }
    // About 4 KB of the block's floats ahead: far enough to cover a trip to
    // memory at the copy's pace.
    const std::int64_t ahead = std::clamp<std::int64_t>(1024 / count, 16, 256);
    const auto ask = [&](std::int64_t i) {
        if (i >= bars) return;
        if (from_rows) ask_row(from, i, count, false);
        if (to_rows) ask_row(to, i, count, true);
    };
    const bool rows_in = from.column == 1 && to.bar == 1, rows_out = from.bar == 1 && to.column == 1;
    const bool tiles = rows_in || rows_out;
    const std::int64_t whole_bars = tiles ? bars & ~std::int64_t{3} : 0;
    const std::int64_t whole_columns = count & ~std::int64_t{3};
    for (std::int64_t i = 0; i < whole_bars; i += 4) {
        for (std::int64_t j = i; j < i + 4; ++j) ask(j + ahead);
        if (rows_in) {
            for (std::int64_t k = 0; k < whole_columns; k += 4) transpose_4x4(from.at(i, k), from.bar, to.at(i, k), to.column);
        } else {
            for (std::int64_t k = 0; k < whole_columns; k += 4) transpose_4x4(from.at(i, k), from.column, to.at(i, k), to.bar);
        }
        for (std::int64_t j = i; j < i + 4; ++j)
            for (std::int64_t k = whole_columns; k < count; ++k) *to.at(j, k) = static_cast<float>(*from.at(j, k));
    }
    for (std::int64_t i = whole_bars; i < bars; ++i) {
        ask(i + ahead);
        for (std::int64_t k = 0; k < count; ++k) *to.at(i, k) = static_cast<float>(*from.at(i, k));
    }
}

// Output bars a piece of a copied block takes: whole chunks of the
// column's plan (driver/compute.h, history_parts), as many as come nearest
// piece_target_bars, so that each piece's copies are still in the caches
// when its columns are computed, and no chunk is cut where a piece ends.
std::int64_t outputs_of_piece(const qtv::implementation& implementation, std::int64_t bars, std::int32_t length,
                              std::int64_t target = piece_target_bars) {
    if (length < 1 || length >= bars || bars > std::numeric_limits<std::int32_t>::max()) return bars;
    std::int64_t chunk = qtv::part_chunk_bars(&implementation, length, static_cast<std::int32_t>(bars));
    if (chunk == 0) chunk = target;
    return std::max<std::int64_t>(1, (target + chunk / 2) / chunk) * chunk;
}

// Bars of a piece's copies: its outputs and the length bars before them.
std::int64_t piece_span(const qtv::implementation& implementation, std::int64_t bars, std::int32_t length,
                        std::int64_t target) {
    return std::min(bars, outputs_of_piece(implementation, bars, length, target) + std::max(length, 0));
}

// Columns per block: one where nothing is copied; else up to
// block_columns, fewer where the block's copies would outgrow copy_bytes,
// and where that leaves fewer than four blocks a thread: the last blocks
// then even the threads out.  A multiple of four from four on: the
// transposition goes four columns a step.
std::int64_t columns_per_block(std::int64_t span, std::int64_t columns, std::int64_t copies, std::int64_t threads,
                               std::int64_t length_count) {
    if (copies == 0) return 1;
    const std::int64_t fit = copy_bytes / std::max<std::int64_t>(1, span * copies * std::int64_t{sizeof(float)});
    std::int64_t block = std::clamp<std::int64_t>(fit, 1, block_columns);
    const std::int64_t shares = 4 * std::max<std::int64_t>(1, threads);
    block = std::clamp<std::int64_t>((columns * length_count + shares - 1) / shares, 1, block);
    return block > 4 ? block / 4 * 4 : block;
}

// Columns a thread takes at a time where they are copied: blocks side by
// side, gone through a piece at a time, each block's piece in turn, so that
// the cache lines a block's rows share with the next block's (a C-order
// row's block seldom begins a line) are still in the caches when the next
// block reads them, not fetched from memory twice.  All of them on one
// thread; else as many as leave each thread about four, whole blocks.
std::int64_t columns_per_group(std::int64_t block, std::int64_t columns, std::int64_t copies, std::int64_t threads,
                               std::int64_t length_count) {
    if (copies == 0 || threads <= 1) return copies == 0 ? block : std::max(block, columns);
    const std::int64_t shares = 4 * threads;
    const std::int64_t group = (columns * length_count + shares - 1) / shares;
    return std::max<std::int64_t>(1, (group + block - 1) / block) * block;
}

// One length's items in compute_wide: its segments of rows (one where the
// rows are not shared), each `groups` groups of `group` columns, from item
// first_item on; its segments' rings from rings on (in compute_wide's
// block of them).
struct layout {
    std::int64_t group = 1, groups = 1, first_item = 0, rings = 0;
    std::vector<std::int32_t> bounds;
    std::int64_t segments() const { return static_cast<std::int64_t>(bounds.size()) - 1; }
    // Segment s's rings of column k (of the table's `whole` columns in
    // whole groups) in `block`: every segment's start rings, then every
    // segment's end rings.
    double* start_ring(double* block, std::int64_t whole, std::int64_t s, std::int64_t k, std::int32_t length) const {
        return block + rings + (s * whole + k) * length;
    }
    double* end_ring(double* block, std::int64_t whole, std::int64_t s, std::int64_t k, std::int32_t length) const {
        return block + rings + ((segments() + s) * whole + k) * length;
    }
};

// The segments of the table route's columns checked and repaired
// (repair_segment), each column's in order, the columns shared out among
// the threads; a segment that needs it gets its column's bars copied to
// floats first.  Returns the output bars computed again.
template <class Price>
std::int64_t repair_table_segments(const qtv::implementation& implementation, const table_view<const Price>& high,
                                   const table_view<const Price>& low, const std::int32_t* lengths,
                                   std::int64_t length_count, const table_view<float>& output,
                                   const std::vector<layout>& layouts, std::int64_t table_whole, double* rings,
                                   int threads) {
    // The columns with a start ring that differs, found here: where none
    // has one (the estimates nearly always meet before their rings), no
    // thread is started.  A column whose rings all have the exact bits is
    // left as it is, as the repairs in order would leave it.
    std::vector<std::pair<std::int64_t, std::int64_t>> columns;  // (length, column)
    for (std::int64_t g = 0; g < length_count; ++g) {
        const layout& at = layouts[static_cast<std::size_t>(g)];
        for (std::int64_t k = 0; k < table_whole && at.segments() > 1; ++k) {
            for (std::int64_t s = 1; s < at.segments(); ++s) {
                if (differing_bars(at.end_ring(rings, table_whole, s - 1, k, lengths[g]),
                                   at.start_ring(rings, table_whole, s, k, lengths[g]), lengths[g]) != 0) {
                    columns.emplace_back(g, k);
                    break;
                }
            }
        }
    }
    const auto items = static_cast<std::int64_t>(columns.size());
    if (items == 0) return 0;
    std::atomic<std::int64_t> next{0}, again{0};
    const auto work = [&](std::int64_t) {
        const qtv::default_fp_environment environment;
        std::vector<float> prices;
        for (;;) {
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) return;
            const auto [g, k] = columns[static_cast<std::size_t>(item)];
            const layout& at = layouts[static_cast<std::size_t>(g)];
            const std::int32_t length = lengths[g];
            const std::int64_t segments = at.segments();
            float* const column_output = output.data + (g * high.columns + k) * output.column_stride;
            bool failed = false;
            for (std::int64_t s = 1; s < segments; ++s) {
                const double* const exact = at.end_ring(rings, table_whole, s - 1, k, length);
                const double* const estimate = at.start_ring(rings, table_whole, s, k, length);
                if (differing_bars(exact, estimate, length) == 0) continue;
                const std::int32_t b = at.bounds[static_cast<std::size_t>(s)];
                const std::int32_t e = at.bounds[static_cast<std::size_t>(s + 1)];
                const std::int64_t part = e - b + length;
                prices.resize(static_cast<std::size_t>(2 * part));
                const std::int64_t first = b - length;
                copy_bars<Price>({high.data + k * high.column_stride + first * high.bar_stride, high.bar_stride,
                                  high.column_stride},
                                 {prices.data(), 1, part}, 0, part, 1);
                copy_bars<Price>({low.data + k * low.column_stride + first * low.bar_stride, low.bar_stride,
                                  low.column_stride},
                                 {prices.data() + part, 1, part}, 0, part, 1);
                again += repair_segment(implementation, prices.data(), prices.data() + part, length,
                                        static_cast<std::int32_t>(part), exact, estimate,
                                        s + 1 < segments ? at.end_ring(rings, table_whole, s, k, length) : nullptr,
                                        column_output + first, failed);
            }
        }
    };
    on_threads(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, items)), work);
    return again.load();
}

}  // namespace

std::int64_t piece_outputs(std::int64_t bars, std::int32_t length) {
    return outputs_of_piece(large_call_implementation(), bars, length);
}

template <class Price>
std::int64_t compute_wide(const table_view<const Price>& high, const table_view<const Price>& low,
                          const std::int32_t* lengths, std::int64_t length_count, const table_view<float>& output,
                          bool fill, std::uint8_t* written, int threads, const segment_tuning& tuning) {
    constexpr bool doubles = std::is_same<Price, double>::value;
    const std::int64_t bars = high.bars, columns = high.columns;
    const qtv::implementation implementation = large_call_implementation();
    // A column of floats whose bars lie one after the other is read (and
    // written) where it is; any other is copied, a block of columns and a
    // piece of their bars at a time, into the thread's own memory and back,
    // doubles rounded to floats on the way.
    const bool copy_prices = doubles || (bars > 1 && (high.bar_stride != 1 || low.bar_stride != 1));
    const bool copy_output = bars > 1 && output.bar_stride != 1;
    // Prices whose bars lie by rows, into outputs whose bars lie one after
    // the other (and whose columns lie a lane stride of the window kernels
    // apart: each column's outputs are written where they lie), go a row of
    // the table at a time where the implementation has that route
    // (qtv::compute_table; doubles rounded as they are read): whole groups
    // of its lanes, the columns of a group neighbours, so that a row's
    // prices are one vector each and nothing is copied; the columns left
    // over are copied.  Threads share the rows: each takes a
    // segment of every column's bars, whole rows, from estimated start rings
    // checked and repaired once all are done (segments.h), as far as the
    // rows pay for the segments' warm-ups; beyond that each takes a stretch
    // of every row, as few groups of columns as give every thread its share.
    // Measured on a Zen 3 machine (AMD EPYC, cpu family 25), 200 columns of
    // 100,000 bars at length 14, against the same columns in Fortran order
    // in one run (before: each thread a stretch of every row; before that,
    // copied by columns): whole rows on one thread 1.10x (1.13x, 1.60x), on
    // two threads halves of the rows 1.04x to 1.08x (halves of each row
    // 1.28x to 1.31x, 1.89x), on 15 threads fifteenths of them 1.28x to
    // 1.52x (16 columns of each row 1.52x to 2.09x, 2.88x).  The window
    // writing each column where it lies, not a chunk's buffer copied after
    // (the same machine, bench/python/bench_layout.py, each case in turn
    // with Fortran order): on one thread 0.98x to 0.99x at length 14 (1.11x
    // before) and 0.87x to 0.88x at 500 (0.95x); on 15 threads 1.04x to
    // 1.24x (1.12x) and 1.22x to 1.24x (1.28x).
    const std::int64_t lanes = implementation.lanes;
    const bool by_rows = bars > 1 && bars <= std::numeric_limits<std::int32_t>::max() &&
                         high.column_stride == 1 && low.column_stride == 1 && high.bar_stride != 1 &&
                         low.bar_stride == high.bar_stride && !copy_output &&
                         qtv::table_output_stride(output.column_stride) &&
                         (doubles ? implementation.first_stage_table_doubles != nullptr
                                  : implementation.first_stage_table != nullptr) &&
                         columns >= lanes;
    // Columns a call of that route takes: as many whole groups as keep its
    // scratch within copy_bytes, at least one; 0 where it takes none.
    const auto table_columns = [&](std::int32_t length) -> std::int64_t {
        if (!by_rows || length < 1 || length >= bars) return 0;
        const std::uint64_t per_group =
            qtv::table_group_bytes(implementation, length, static_cast<std::int32_t>(bars));
        if (per_group == 0) return 0;
        const auto fit = static_cast<std::int64_t>(static_cast<std::uint64_t>(copy_bytes) / per_group);
        return std::max<std::int64_t>(1, fit) * lanes;
    };
    const std::int64_t copies = (copy_prices ? 2 : 0) + (copy_output ? 1 : 0);
    // Doubles whose bars lie one after the other are rounded one column a
    // block, as much of it a piece as copy_bytes holds (the whole column
    // but for the longest), and computed while the floats are still in the
    // caches: nothing is transposed, so nothing gains from short pieces,
    // and a part costs more than a whole call.
    const bool whole_columns = doubles && !copy_output && high.bar_stride == 1 && low.bar_stride == 1;
    const std::int64_t target =
        whole_columns ? copy_bytes / (2 * std::int64_t{sizeof(float)}) : piece_target_bars;
    // The longest piece of any length, and the most smoothed values a
    // column's piece hands to the next.
    std::int64_t span = 1, ring = 0;
    for (std::int64_t g = 0; g < length_count && copies > 0; ++g) {
        span = std::max(span, piece_span(implementation, bars, lengths[g], target));
        if (outputs_of_piece(implementation, bars, lengths[g], target) < bars) {
            ring = std::max<std::int64_t>(ring, lengths[g]);
        }
    }
    const std::int64_t block = whole_columns ? 1 : columns_per_block(span, columns, copies, threads, length_count);
    const std::int64_t copied_group = columns_per_group(block, columns, copies, threads, length_count);
    // Each length's items: its segments of rows, each a number of groups
    // of columns; one segment where the rows are not shared.
    const std::int64_t per_length = std::max<std::int64_t>(1, (threads + length_count - 1) / length_count);
    const std::int64_t table_whole = columns / lanes * lanes;
    std::vector<layout> layouts(static_cast<std::size_t>(length_count));
    std::int64_t items = 0, ring_doubles = 0;
    for (std::int64_t g = 0; g < length_count; ++g) {
        layout& at = layouts[static_cast<std::size_t>(g)];
        const std::int32_t length = lengths[g];
        std::int64_t segments = 1;
        if (by_rows) {
            if (table_columns(length) > 0) segments = table_segments_for(bars, columns, length, per_length, tuning);
            const std::int64_t stretches = std::max<std::int64_t>(1, (per_length + segments - 1) / segments);
            at.group = ((columns + stretches - 1) / stretches + lanes - 1) / lanes * lanes;
        } else {
            at.group = copied_group;
        }
        at.groups = (columns + at.group - 1) / at.group;
        at.first_item = items;
        items += segments * at.groups;
        at.bounds = segments > 1 ? segment_bounds(static_cast<std::int32_t>(bars), length, segments, tuning)
                                 : std::vector<std::int32_t>{0, static_cast<std::int32_t>(bars)};
        at.rings = ring_doubles;
        if (segments > 1) ring_doubles += 2 * segments * table_whole * length;
    }
    const std::int64_t workers = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, items));
    // The most columns an item takes.
    std::int64_t group = 1;
    for (const layout& at : layouts) group = std::max(group, at.group);
    // Each segment's rings of the table's whole groups of columns: the
    // estimated start rings, then the end rings.
    std::unique_ptr<double[]> segment_rings(new double[static_cast<std::size_t>(std::max<std::int64_t>(1, ring_doubles))]);
    // Allocated here, not in the threads, so that a failure is the caller's
    // exception; left as it is, each thread the first to touch its part.
    // In huge pages: at 4 KB pages the faults of a fresh block cost as much
    // as the copies into it.
    const std::int64_t per_worker = copies * block * span;
    const auto release = [](float* p) { release_rows(p); };
    std::unique_ptr<float[], decltype(release)> memory(
        static_cast<float*>(rows_memory(static_cast<std::size_t>(per_worker * workers) * sizeof(float))), release);
    // Each column's two rings: the smoothed values its last piece began
    // with and those it ends with.
    const std::int64_t rings_per_worker = 2 * group * ring;
    std::unique_ptr<double[]> rings(new double[static_cast<std::size_t>(std::max<std::int64_t>(1, rings_per_worker * workers))]);
    std::atomic<std::int64_t> next{0};
    const auto work = [&](std::int64_t worker) {
        // Doubles are rounded as the caller's thread rounds by default,
        // whatever mode this thread is in.
        const qtv::default_fp_environment environment;
        float* own = memory.get() + worker * per_worker;
        float* own_high = copy_prices ? own : nullptr;
        float* own_low = copy_prices ? own + block * span : nullptr;
        float* own_output = copy_output ? own + (copy_prices ? 2 : 0) * block * span : nullptr;
        double* own_rings = rings.get() + worker * rings_per_worker;
        for (;;) {
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) return;
            // Length by length, the groups in order within (the segments in
            // order, where the rows are shared): the threads at work read
            // neighbouring columns, whose rows share cache lines.
            std::int64_t g = 0;
            while (g + 1 < length_count && layouts[static_cast<std::size_t>(g + 1)].first_item <= item) ++g;
            const layout& at = layouts[static_cast<std::size_t>(g)];
            const std::int64_t segment = (item - at.first_item) / at.groups;
            std::int64_t first_column = (item - at.first_item) % at.groups * at.group;
            std::int64_t count = std::min(at.group, columns - first_column);
            const std::int32_t length = lengths[g];
            const std::int64_t from = first_written(bars, length);
            for (std::int64_t k = 0; k < count && segment == 0; ++k) {
                // A copied output is filled in the copy (below).
                mark(output.data + (g * columns + first_column + k) * output.column_stride,
                     written != nullptr ? written + (g * columns + first_column + k) * bars : nullptr, 0, bars, from,
                     fill && !copy_output);
            }
            if (const std::int64_t most = table_columns(length); most > 0) {
                const std::int64_t whole = count / lanes * lanes;
                const std::int64_t segments = at.segments();
                const std::int32_t b = at.bounds[static_cast<std::size_t>(segment)];
                const std::int32_t e = at.bounds[static_cast<std::size_t>(segment + 1)];
                for (std::int64_t c = first_column; c < first_column + whole; c += most) {
                    const auto n = static_cast<std::int32_t>(std::min(most, first_column + whole - c));
                    float* const column_output = output.data + (g * columns + c) * output.column_stride;
                    double* const end =
                        segment + 1 < segments ? at.end_ring(segment_rings.get(), table_whole, segment, c, length)
                                               : nullptr;
                    if (segment == 0 && e == length) {
                        // No output bar: the end ring alone, exact from bar
                        // 0's 0.0.
                        computed(qtv::estimate_table_rings(implementation, high.data + c, low.data + c,
                                                           high.bar_stride, n, length, 1, length, end));
                    } else if (segment == 0) {
                        computed(qtv::compute_table(implementation, high.data + c, low.data + c, high.bar_stride, n,
                                                    length, e, column_output, output.column_stride,
                                                    {nullptr, end}));
                    } else {
                        // From an estimate of the ring at bar b - length:
                        // the recurrence from 0.0 over the warm-up before.
                        double* const start = at.start_ring(segment_rings.get(), table_whole, segment, c, length);
                        const auto first = static_cast<std::int32_t>(
                            std::max<std::int64_t>(1, b - length - warmup_bars(length, tuning)));
                        computed(qtv::estimate_table_rings(implementation, high.data + c, low.data + c,
                                                           high.bar_stride, n, length, first, b, start));
                        const std::ptrdiff_t part = std::ptrdiff_t{b - length} * high.bar_stride;
                        computed(qtv::compute_table(implementation, high.data + part + c, low.data + part + c,
                                                    high.bar_stride, n, length, e - b + length,
                                                    column_output + (b - length), output.column_stride,
                                                    {start, end, static_cast<std::int32_t>(n / lanes * segment / segments)}));
                    }
                }
                first_column += whole;
                count -= whole;
                // The columns left over are copied whole, by the first
                // segment's item.
                if (count == 0 || segment > 0) continue;
            }
            const Price* group_high = high.data + first_column * high.column_stride;
            const Price* group_low = low.data + first_column * low.column_stride;
            float* group_output = output.data + (g * columns + first_column) * output.column_stride;
            if constexpr (!doubles) {
                if (copies == 0) {
                    for (std::int64_t k = 0; k < count; ++k) {
                        computed(qtv::compute_with(implementation, group_high + k * high.column_stride,
                                                   group_low + k * low.column_stride, length,
                                                   static_cast<std::int32_t>(bars),
                                                   group_output + k * output.column_stride));
                    }
                    continue;
                }
            }
            // Piece by piece: bars first .. last - 1, whose outputs from
            // bar first + length on (from bar `from` on in the first) are
            // the whole column's, each column's piece from the smoothed
            // values the piece before ended with.
            qtv::history_parts parts(&implementation, length, static_cast<std::int32_t>(bars));
            const std::int64_t outputs = outputs_of_piece(implementation, bars, length, target);
            std::int64_t first = 0, last = std::min(bars, from + outputs);
            for (std::int64_t piece = 0;; ++piece) {
                const std::int64_t piece_bars = last - first;
                const bool alone = first == 0 && last == bars;
                for (std::int64_t b = 0; b < count; b += block) {
                    const std::int64_t n = std::min(block, count - b);
                    const Price* piece_high = group_high + b * high.column_stride + first * high.bar_stride;
                    const Price* piece_low = group_low + b * low.column_stride + first * low.bar_stride;
                    float* piece_output = group_output + b * output.column_stride + first * output.bar_stride;
                    if (copy_prices) {
                        // The whole piece, the length bars it shares with
                        // the one before too.
                        copy_bars<Price>({piece_high, high.bar_stride, high.column_stride}, {own_high, 1, span}, 0,
                                         piece_bars, n);
                        copy_bars<Price>({piece_low, low.bar_stride, low.column_stride}, {own_low, 1, span}, 0,
                                         piece_bars, n);
                    }
                    for (std::int64_t k = 0; k < n; ++k) {
                        const float* h = own_high + k * span;
                        const float* l = own_low + k * span;
                        if constexpr (!doubles) {
                            if (!copy_prices) {
                                h = piece_high + k * high.column_stride;
                                l = piece_low + k * low.column_stride;
                            }
                        }
                        float* out = copy_output ? own_output + k * span : piece_output + k * output.column_stride;
                        if (fill && copy_output && piece == 0) {
                            std::fill(out, out + from, std::numeric_limits<float>::quiet_NaN());
                        }
                        double* column_rings = own_rings + 2 * (b + k) * ring;
                        const qtv::smoothed_ring smoothed{
                            piece == 0 ? nullptr : column_rings + (piece % 2) * ring,
                            alone ? nullptr : column_rings + (1 - piece % 2) * ring};
                        computed(parts.compute(h, l, static_cast<std::int32_t>(piece_bars), out, smoothed));
                    }
                    if (copy_output) {
                        // The bars this piece wrote: the first piece's
                        // from bar 0 where it fills, any other's from its
                        // first output.
                        const std::int64_t begin = piece == 0 ? (fill ? 0 : from) : length;
                        copy_bars<float>({own_output, 1, span},
                                         {piece_output, output.bar_stride, output.column_stride}, begin, piece_bars,
                                         n);
                    }
                }
                if (last == bars) break;
                first = last - length;
                last = std::min(bars, last + outputs);
            }
        }
    };
    on_threads(workers, work);
    return repair_table_segments(implementation, high, low, lengths, length_count, output, layouts, table_whole,
                                 segment_rings.get(), threads);
}

template std::int64_t compute_wide(const table_view<const float>&, const table_view<const float>&,
                                   const std::int32_t*, std::int64_t, const table_view<float>&, bool, std::uint8_t*,
                                   int, const segment_tuning&);
template std::int64_t compute_wide(const table_view<const double>&, const table_view<const double>&,
                                   const std::int32_t*, std::int64_t, const table_view<float>&, bool, std::uint8_t*,
                                   int, const segment_tuning&);

}  // namespace qtv_python
