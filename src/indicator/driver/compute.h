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

// Computes the call as planned.
void carry_out(const plan& p, const float* high, const float* low, std::int32_t length, std::int32_t bar_count,
               float* output);

// The whole call with a given implementation (the benchmarks and the tests
// hold each one to the whole contract this way).
void compute_with(const implementation& kernel, const float* high, const float* low, std::int32_t length,
                  std::int32_t bar_count, float* output);

}  // namespace qtv

#endif  // QTV_COMPUTE_H
