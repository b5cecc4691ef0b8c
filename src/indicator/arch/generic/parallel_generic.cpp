// The parallel recurrence over the generic op set, four lanes
// (kernels/parallel.h over scalar.h): four independent chains where the
// plain recurrence is one.
#include "arch/generic/generic_functions.h"
#include "arch/generic/scalar.h"
#include "kernels/parallel.h"

namespace qtv {
namespace {
using generic = scalar<4>;
}  // namespace

void start_parallel_generic(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                            std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending,
                            double* starts) {
    start_parallel_of<generic>(rows, head, run, decay, previous, lookback, warmup, pending, starts);
}

void smooth_parallel_generic(parallel_smoothing& pending) { smooth_parallel_of<generic>(pending); }

}  // namespace qtv
