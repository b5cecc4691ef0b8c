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
constexpr int x86_64_tile_rows = 7;
constexpr int x86_32_tile_rows = 3;
constexpr int portable_tile_rows = 4;
// The generic op set's four lanes (arch/generic/scalar.h): three rows, 24
// doubles of sums and rows.  Set by instructions executed under qemu at
// length 14: 125 a bar on riscv64 and 144 on s390x with three, 130 and 151
// with two.
constexpr int generic_tile_rows = 3;
// 64-bit Arm has 32 vector registers, a NEON vector of four lanes two of
// them: six sums and six rows take 24, twelve independent chains of
// additions.  Set by instructions executed under qemu (no Arm machine
// here): 76 a bar at length 40 with six rows, 79 with seven (which spill
// rows to the stack), 78 with four.
constexpr int aarch64_tile_rows = 6;

// Output rows per lane of a chunk: at least this many, and at least this
// many per tap.  Each lane repeats the length - 1 bars before its run, so a
// run should be long against the length; the rows that one tile of outputs
// reads (length plus a few) stay in the first-level cache whatever the run.
constexpr std::int32_t chunk_rows = 1024;
constexpr std::int32_t chunk_rows_per_tap = 4;

// A chunk's run is a whole number of this many rows, so that every output
// of a full run goes through a full tile: the single-row tile that takes
// the remainder waits on its one sum's additions.
constexpr std::int32_t chunk_row_multiple = 84;
static_assert(chunk_row_multiple % x86_64_tile_rows == 0 && chunk_row_multiple % x86_32_tile_rows == 0 &&
                  chunk_row_multiple % portable_tile_rows == 0 && chunk_row_multiple % aarch64_tile_rows == 0 &&
                  chunk_row_multiple % generic_tile_rows == 0,
              "a whole run must be whole tiles for every kernel");

// Chunks of eight lanes whose parallel lanes backed off (exactly periodic
// series, long flat runs) take runs of this many rows, or a quarter of the
// usual ones where more: the recurrence then runs bar after bar inside the
// window, a lane's column in steps of a cache line, and two buffers of
// 1,344 rows leave the first-level cache (measured: zigzag and flat
// series at length 14 6-7% slower than with these).
constexpr std::int32_t wide_plain_rows = 336;
static_assert(wide_plain_rows % chunk_row_multiple == 0, "whole tiles for every kernel");

// Rows of several lanes start on this boundary (bytes): one AVX2 vector, so
// that no row load splits a cache line.
constexpr std::int32_t row_alignment = 32;
static_assert(row_alignment % (4 * sizeof(double)) == 0, "an AVX2 row must not straddle the boundary");
// Rows of eight lanes start on a cache line, so that no AVX-512 row load
// splits one: half of them would on the AVX2 boundary.
constexpr std::int32_t wide_row_alignment = 64;
static_assert(wide_row_alignment % (8 * sizeof(double)) == 0, "an AVX-512 row must not straddle the boundary");

// The first stage in parallel lanes: each lane's start is estimated from
// this many bars per tap before it (the unrolled recurrence, cut off where
// the older bars weigh (1 - 1/length)^(40 length), about e^-40, less than
// the last bit of the value), then the recurrence itself runs over this
// many bars per tap, which made estimated and exact values meet on real
// prices at lengths 14 and 100 (a prototype on this machine: the median
// meeting after 18 and 190 bars).  A lane that still differs is repaired
// from the exact value, so these decide the speed only.
constexpr std::int32_t parallel_lookback_per_tap = 40;
constexpr std::int32_t parallel_warmup_per_tap = 4;
// Runs shorter than this many bars per tap take the plain recurrence.  A
// run shorter than the estimate and warm-up takes in the lane before's
// estimate (kernels/parallel.h), so it meets as soon; but the warm-up and
// the repairs (some 0.6 bars a tap each at length 5,000, one lane after
// the other) are paid whatever the run: two warm-ups at least.  (With
// estimates cut short instead, runs below 20 bars a tap were repaired
// nearly throughout.)
constexpr std::int32_t parallel_least_rows_per_tap = 8;
// Whether runs of `run` rows are long enough for the parallel lanes at this
// length (in 64 bits: the product passes 2^31 - 1 at the longest lengths).
constexpr bool long_enough_for_parallel(std::int64_t run, std::int32_t length) {
    return run >= std::int64_t{parallel_least_rows_per_tap} * length;
}
// Longer windows take the plain recurrence too: their window's arithmetic
// hides the one-bar-at-a-time recurrence completely (it runs inside the
// window kernel), and the parallel lanes' movement pass and estimates only
// add (measured here: 25% faster at length 14, 11% at 30, 5% at 60, even at
// 100, 5 to 10% slower at 200 and 500).
constexpr std::int32_t parallel_longest_length = 64;
// A lane's repair that has not met the lane's own values after this many
// bars per tap will not meet them at all: exactly periodic series settle
// into orbits of their own, while estimated starts on real prices met
// within 10 bars per tap (a prototype: at most 4,808 bars at length 500).
// The rest of the lane then takes the plain recurrence, which forms the
// movement a vector at a time and compares nothing.
constexpr std::int32_t parallel_repair_patience_per_tap = 16;
// Pieces of the movement's rows (512 rows of four lanes) formed straight in
// double after a piece whose prices left the octave the float path needs
// (kernels/movement_rows.h), doubling up to this many while it keeps
// missing: prices about zero, or swinging by more than an octave, would
// pay both paths for every piece (measured on a Zen 3 machine: 1,000,000
// bars swinging through zero took 7% less time at length 14 and 8% at
// 1,000 with this back-off; a retry every 16 pieces costs some 1/16 of the
// float path where it keeps missing).
constexpr std::int32_t float_rows_back_off_limit = 16;
// Chunks taken the plain way after a chunk whose lanes missed, doubling up
// to this many while they keep missing.
constexpr std::int32_t parallel_back_off_limit = 64;

// The certified window from this length on, where its O(1) a bar beats
// the literal sum's length multiplies and adds (a prototype broke even near
// 50).
constexpr std::int32_t certified_shortest_length = 48;
// ... over histories of this many bars per tap at least: its tables cost
// some hundred operations per tap, once per call.
constexpr std::int32_t certified_least_bars_per_tap = 8;
// A history whose memory has no room for a whole pane's suffix sums
// beside the certified window's chunks takes them in up to this many
// pieces of the pane, each formed again from the pane's end: k pieces
// cost (k + 1) / 2 backward passes over the pane instead of one, far
// less than the literal window's length taps a bar.  Only then: a whole
// pane's table larger than the second-level cache (640 KB at length 5,000
// in four lanes, against 512 KB a core on Zen 3) still beat pieces that
// fit it, on 1,000,000 bars of a walk: two pieces 0 to 2% slower, four 7%
// (the table's misses cost less than 1% of the call, each further backward
// pass about 5%).  At that length it is the outputs left to the literal sum
// (some 200 on those bars, 5,000 taps each) that cost the most beside what
// length 1,000 pays.
constexpr std::int32_t certified_most_pieces = 16;
// A chunk with more than one in this many outputs left to the literal sum
// (cancelling series, infinite prices) sends the chunks after it to the
// literal kernel for a while, twice as long each time it happens again.
constexpr std::int32_t certified_undecided_share = 16;
// The live feed's window by the bound from this length on: below it the
// literal sum's chain of additions costs no more than the bound's few
// dozen operations.
constexpr std::int32_t stream_certified_shortest_length = 32;
constexpr std::int32_t certified_back_off_limit = 64;

}  // namespace qtv::tuning

#endif  // QTV_TUNING_H
