// The tuning knobs of the fast path, together, with the measurements that
// set them.  None of them changes a result: every path gives the literal
// computation's bits whatever these are.
#ifndef QTV_TUNING_H
#define QTV_TUNING_H

#include <cstdint>

namespace qtv::tuning {

// Window work (output bars x taps) from which a call asks the CPU whether
// it has AVX2.  cpuid traps to the hypervisor on a virtual machine and costs
// about a microsecond there; below this much work (a few microseconds with
// SSE2) the baseline kernel is as quick as the answer.
constexpr std::int64_t avx2_work_threshold = std::int64_t{1} << 15;

// Output rows a window kernel keeps in registers at once.  Seven sums, seven
// rows, a weight and a product fill x86-64's 16 vector registers; 32-bit
// x86 has 8.  The portable kernel's four sums hide the latency of its
// additions on any CPU with a few registers.
constexpr int x86_64_block_rows = 7;
constexpr int x86_32_block_rows = 3;
constexpr int portable_block_rows = 4;

// Output rows per lane of a chunk: at least this many, and at least this
// many per tap.  Each lane repeats the length - 1 bars before its run, so a
// run should be long against the length; the rows that one block of outputs
// reads (length plus a few) stay in the first-level cache whatever the run.
constexpr std::int32_t chunk_rows = 1024;
constexpr std::int32_t chunk_rows_per_tap = 4;

// A chunk's run is a whole number of this many rows, so that every output
// of a full run goes through a full block: the single-row block that takes
// the remainder waits on its one sum's additions.
constexpr std::int32_t chunk_row_multiple = 84;
static_assert(chunk_row_multiple % x86_64_block_rows == 0 && chunk_row_multiple % x86_32_block_rows == 0 &&
                  chunk_row_multiple % portable_block_rows == 0,
              "a whole run must be whole blocks for every kernel");

// Rows of several lanes start on this boundary (bytes): one AVX2 vector, so
// that no row load splits a cache line.
constexpr std::int32_t row_alignment = 32;
static_assert(row_alignment % (4 * sizeof(double)) == 0, "an AVX2 row must not straddle the boundary");

}  // namespace qtv::tuning

#endif  // QTV_TUNING_H
