// The parallel recurrence with NEON, four lanes (kernels/parallel.h over
// neon.h).
#include "arch/arm/arm_functions.h"
#include "arch/arm/neon.h"
#include "kernels/parallel.h"

namespace qtv {

void start_parallel_neon(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                         std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts) {
    start_parallel_of<neon>(rows, head, run, decay, previous, lookback, warmup, pending, starts);
}

void smooth_parallel_neon(parallel_smoothing& pending) { smooth_parallel_of<neon>(pending); }

}  // namespace qtv
