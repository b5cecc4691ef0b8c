// The first stage's movement with NEON (kernels/movement.h and
// kernels/movement_rows.h over neon.h): four bars of a lane at a time, and
// a row of four lanes at a time for the parallel recurrence; and the first
// stage over a range of bars (stages.h), NEON being the baseline of 64-bit
// Arm.
#include "arch/arm/arm_functions.h"
#include "arch/arm/neon.h"
#include "kernels/movement.h"
#include "kernels/movement_rows.h"

namespace qtv {

void scaled_movement_neon(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<neon>(high, low, factor, begin, end, scaled, stride);
}

void movement_rows_neon(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                        double* rows) {
    movement_rows_of<neon>(high, low, factor, first, run, rows);
}

double smooth_movement(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                       std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    return smooth_movement_of<neon>(high, low, factor, previous, begin, end, smoothed, stride);
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin, std::int32_t end,
                     double* scaled, std::ptrdiff_t stride) {
    scaled_movement_neon(high, low, factor, begin, end, scaled, stride);
}

}  // namespace qtv
