// The first stage over a range of bars (stages.h) at the x86 baseline,
// SSE2 (kernels/movement.h over sse2.h): two bars' selections at a time,
// which overlap the recurrence's chain.  Every x86 path's plain first
// stage, the bar-by-bar route's and the lanes' repairs' continuation.
#include "arch/x86/sse2.h"
#include "kernels/movement.h"
#include "stages/stages.h"

namespace qtv {

double smooth_movement(const float* high, const float* low, double factor, double previous, std::int32_t begin,
                       std::int32_t end, double* smoothed, std::ptrdiff_t stride) {
    return smooth_movement_of<sse2>(high, low, factor, previous, begin, end, smoothed, stride);
}

void scaled_movement(const float* high, const float* low, double factor, std::int32_t begin, std::int32_t end,
                     double* scaled, std::ptrdiff_t stride) {
    scaled_movement_of<sse2>(high, low, factor, begin, end, scaled, stride);
}

}  // namespace qtv
