// The first stage's movement with AVX-512 (kernels/movement.h and
// kernels/movement_rows.h over avx512.h): eight bars of a lane at a time,
// for the next chunk that the AVX-512 window then smooths on the way, and a
// row of eight lanes at a time, for the parallel recurrence.  Built with the
// AVX-512 flags on this file only.
#include "arch/x86/avx512.h"
#include "arch/x86/x86_functions.h"
#include "kernels/movement.h"
#include "kernels/movement_rows.h"

namespace qtv {

void scaled_movement_avx512(const float* high, const float* low, double factor, std::int32_t begin,
                            std::int32_t end, double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<avx512>(high, low, factor, begin, end, scaled, stride);
}

void movement_rows_avx512(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                          double* rows) {
    movement_rows_of<avx512>(high, low, factor, first, run, rows);
}

}  // namespace qtv
