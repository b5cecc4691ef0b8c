// The whole call: what the exported QTV forwards to, and the same with a
// given plan or implementation for the tests, the fuzzer and the benchmarks.
#ifndef QTV_COMPUTE_H
#define QTV_COMPUTE_H

#include <cstddef>
#include <cstdint>

#include "dispatch/plan.h"
#include "kernels/kernels.h"
#include "stages/certified.h"

namespace qtv {

// The whole call: same arguments, same contract as QTV.
void compute(const float* high, const float* low, std::int32_t length, std::int32_t bar_count, float* output);

// Where a call computes one part of a longer history (1 <= length <=
// bar_count): start, where not null, holds the smoothed movement of the
// part's bars 0 .. length - 1 (oldest first) as the whole history has it,
// in place of bar 0's 0.0 and the bars smoothed from it, so that outputs
// length .. bar_count - 1 are the whole history's; end, where not null,
// receives the smoothed movement of the part's last length bars, the start
// of the part after.  Bar 0's prices are still read: its movement is what
// bar 1's is measured from.
struct smoothed_ring {
    const double* start = nullptr;
    double* end = nullptr;
};

// Computes the call as planned.  Returns false where its scratch block
// could not be had, and then writes nothing (the output and ring.end are
// as they were); the exported call has no result and drops it.
bool carry_out(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
               float* output, const smoothed_ring& ring = {});

// One part of a longer history (smoothed_ring), with the dispatcher's
// implementation or a given one (null: the dispatcher's).  Returns false
// where nothing could be computed (carry_out).
bool compute_part(const implementation* implementation, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output, const smoothed_ring& ring);

// A call's one heap block as its plan counts it: the weights at its start,
// then the bar-by-bar route's smoothed values, or the laned route's chunk
// buffers and the certified window's tables and scratch.
struct call_scratch {
    double* block = nullptr;
    double weight_sum = 0.0;
    double factor = 0.0;
    double* buffer = nullptr;
    double* spare = nullptr;
    certified_tables window{};
};

// The parts of histories of bar_count bars at one length, one after
// another, each as compute_part computes it, the same bits: with the plan a
// whole history's call has and one block, its weights (length cosines) and
// the certified window's tables formed once, where compute_part plans,
// allocates and forms them again for each part.  A part's output must not
// share storage with its prices.
class history_parts {
public:
    history_parts(const implementation* implementation, std::int32_t length, std::int32_t bar_count);
    ~history_parts();
    history_parts(const history_parts&) = delete;
    history_parts& operator=(const history_parts&) = delete;

    // Output bars of one full chunk of the plan (0 where it has none): a
    // part of length bars and a whole number of them cuts no chunk short.
    std::int64_t chunk_bars() const;
    // A part of part_bars bars (at most bar_count); false where nothing
    // could be computed (compute_part).
    bool compute(const float* high, const float* low, std::int32_t part_bars, float* output,
                 const smoothed_ring& ring);

private:
    const implementation* implementation_;
    std::int32_t length_, bar_count_;
    plan plan_;
    plan continued_;  // the parts after a history's first
    call_scratch scratch_;
};

// Output bars of one full chunk of the plan that history_parts of these
// arguments follows (0 where it has none), its block not allocated: a part
// of length bars and a whole number of them cuts no chunk short.
std::int64_t part_chunk_bars(const implementation* implementation, std::int32_t length, std::int32_t bar_count);

// Neighbouring histories of one table whose bars lie by rows: column k's
// bar i at high[i x bar_stride + k] (and low's; doubles each rounded to the
// nearest float, as a cast rounds them), for a whole number of
// groups of the implementation's lanes, each column's outputs (bars
// length .. bar_count - 1, 1 <= length < bar_count) at
// output[k x output_stride + i] (output_stride nonzero, of at most
// INT32_MAX either way: the window kernels take it as a lane stride and
// write each column where it lies), the bits of a call per column; the
// columns' first stage a row of the table at a time (kernels/table.h),
// no column gathered.  Where the table is a part of longer histories,
// rings holds each column's smoothed_ring: column k's start (where not
// null) at start + k x length, its end (where not null) at end + k x
// length, as compute_part takes and gives them; and first_group, the
// group of columns whose outputs each chunk writes first (the others in
// turn after it): threads that compute parts of the same columns at once
// start their writes on different pages of a fresh output, instead of
// each waiting for the fault of the same page.  Returns false, and writes
// nothing, where the implementation has no first stage of tables, the
// arguments lie outside these, or the scratch could not be had: at most
// table_group_bytes a group of lanes columns (0 where no call of these
// arguments has any).
struct table_rings {
    const double* start = nullptr;
    double* end = nullptr;
    std::int32_t first_group = 0;
};
bool compute_table(const implementation& implementation, const float* high, const float* low,
                   std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t bar_count,
                   float* output, std::ptrdiff_t output_stride, const table_rings& rings = {});
bool compute_table(const implementation& implementation, const double* high, const double* low,
                   std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t bar_count,
                   float* output, std::ptrdiff_t output_stride, const table_rings& rings = {});
std::uint64_t table_group_bytes(const implementation& implementation, std::int32_t length, std::int32_t bar_count);
// Whether compute_table takes output_stride: nonzero, of at most INT32_MAX
// either way.
inline bool table_output_stride(std::int64_t output_stride) {
    return output_stride != 0 && output_stride >= -INT32_MAX && output_stride <= INT32_MAX;
}

// An estimate of the start rings of parts of a table's columns that
// begin at bar last - length (compute_table, rings.start): column k's
// smoothed movement of bars last - length .. last - 1 at rings[k x length
// ..], the recurrence run from 0.0 at bar first - 1 (1 <= first <= last -
// length + 1; the value of bar first - 1 is that 0.0), by the table
// route's first stage, whose steps are a call's.  Columns and prices as
// compute_table takes them; false, with nothing written, where it would
// refuse them or the scratch could not be had.
bool estimate_table_rings(const implementation& implementation, const float* high, const float* low,
                          std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t first,
                          std::int32_t last, double* rings);
bool estimate_table_rings(const implementation& implementation, const double* high, const double* low,
                          std::ptrdiff_t bar_stride, std::int32_t columns, std::int32_t length, std::int32_t first,
                          std::int32_t last, double* rings);

// The whole call with a given implementation (the benchmarks and the tests
// hold each one to the whole contract this way); false as carry_out.
bool compute_with(const implementation& implementation, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output);

}  // namespace qtv

#endif  // QTV_COMPUTE_H
