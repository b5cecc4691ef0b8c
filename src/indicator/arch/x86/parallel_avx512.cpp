// The parallel recurrence with AVX-512, eight lanes (kernels/parallel.h
// over avx512.h).  Built with the AVX-512 flags on this file only.
#include "arch/x86/avx512.h"
#include "arch/x86/x86_functions.h"
#include "kernels/parallel.h"

namespace qtv {

void start_parallel_avx512(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                           std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts) {
    start_parallel_of<avx512>(rows, head, run, decay, previous, lookback, warmup, pending, starts);
}

void smooth_parallel_avx512(parallel_smoothing& pending) { smooth_parallel_of<avx512>(pending); }

}  // namespace qtv
