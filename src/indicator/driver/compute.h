// The whole call: what the exported QTV forwards to, and the same with a
// given plan or implementation for the tests, the fuzzer and the benchmarks.
#ifndef QTV_COMPUTE_H
#define QTV_COMPUTE_H

#include <cstdint>

#include "dispatch/plan.h"
#include "kernels/kernels.h"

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
bool compute_part(const implementation* kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output, const smoothed_ring& ring);

// The whole call with a given implementation (the benchmarks and the tests
// hold each one to the whole contract this way); false as carry_out.
bool compute_with(const implementation& kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output);

}  // namespace qtv

#endif  // QTV_COMPUTE_H
