// The first stage's movement over the generic op set (kernels/movement.h
// and kernels/movement_rows.h over scalar.h): four bars of a lane at a
// time, and a row of four lanes at a time for the parallel recurrence; and
// the first stage over a range of bars (stages.h) that a generic build
// runs at its baseline.
#include "arch/generic/generic_functions.h"
#include "arch/generic/scalar.h"
#include "kernels/movement.h"

namespace qtv {
namespace {
using generic = scalar<4>;
}  // namespace

void scaled_movement_generic(const float* high, const float* low, double factor, std::int32_t begin,
                             std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<generic>(high, low, factor, begin, end, scaled, stride);
}

// The rows of a chunk formed lane by lane, four bars of a lane at a time
// into its column: with single values for lanes a row costs the same four
// selections either way, and a lane's bars are consecutive prices, where a
// row's are `run` apart.  The values are scaled_bars', bar for bar, as
// movement_rows_of's are.
void movement_rows_generic(const float* high, const float* low, double factor, std::int32_t first,
                           std::int32_t run, double* rows) {
    for (std::int32_t lane = 0; lane < generic::lanes; ++lane) {
        const std::int32_t begin = first + lane * run;
        scaled_movement_of<generic>(high, low, factor, begin, begin + run, rows + lane, generic::lanes);
    }
}

// Four bars' selections at a time are independent of the recurrence, so
// they overlap its chain of multiplies and adds.
double smooth_movement(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                       std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    return smooth_movement_of<generic>(high, low, factor, previous, begin, end, smoothed, stride);
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin, std::int32_t end,
                     double* scaled, std::ptrdiff_t stride) {
    scaled_movement_generic(high, low, factor, begin, end, scaled, stride);
}

}  // namespace qtv
