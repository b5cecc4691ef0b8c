// The window kernels for NEON: four lanes per row (kernels/window.h over
// neon.h), alone or completing the next chunk's first stage on the way.
#include "arch/arm/arm_functions.h"
#include "arch/arm/neon.h"
#include "kernels/window.h"

namespace qtv {

void window_neon(const window_args& chunk) {
    window_chunk<neon, neon::tile_rows, true>(chunk, static_cast<smoothing*>(nullptr));
}

void window_neon_parallel(const window_args& chunk, parallel_smoothing& next) {
    window_chunk<neon, neon::tile_rows, true, parallel_smoothing>(chunk, &next);
}

void window_neon_smoothing(const window_args& chunk, smoothing& next) {
    window_chunk<neon, neon::tile_rows, false>(chunk, &next);
}

}  // namespace qtv
