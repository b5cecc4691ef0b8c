// The parallel recurrence with AVX2, four lanes (kernels/parallel.h over
// avx2.h).  Built with -mavx2 on this file only.
#include "arch/x86/avx2.h"
#include "arch/x86/x86_functions.h"
#include "kernels/parallel.h"

namespace qtv {

void start_parallel_avx2(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                         std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts) {
    start_parallel_of<avx2>(rows, head, run, decay, previous, lookback, warmup, pending, starts);
}

void smooth_parallel_avx2(parallel_smoothing& pending) { smooth_parallel_of<avx2>(pending); }

}  // namespace qtv
