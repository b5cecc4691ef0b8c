// The first stage's movement with NEON (kernels/movement.h and
// kernels/movement_rows.h over neon.h): four bars of a lane at a time, and
// a row of four lanes at a time for the parallel recurrence.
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

}  // namespace qtv
