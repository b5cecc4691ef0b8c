// The window kernels for AVX2: four lanes per row (kernels/window.h over
// avx2.h), alone or completing the next chunk's first stage on the way.
// Built with -mavx2 on this file only.
#include "arch/x86/avx2.h"
#include "arch/x86/x86_functions.h"
#include "kernels/window.h"

namespace qtv {

void window_avx2(const window_args& chunk) {
    window_chunk<avx2, x86_tile_rows, true>(chunk, static_cast<smoothing*>(nullptr));
}

void window_avx2_parallel(const window_args& chunk, parallel_smoothing& next) {
    window_chunk<avx2, x86_tile_rows, true, parallel_smoothing>(chunk, &next);
}

void window_avx2_smoothing(const window_args& chunk, smoothing& next) {
    window_chunk<avx2, x86_tile_rows, false>(chunk, &next);
}

}  // namespace qtv
