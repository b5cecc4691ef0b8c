// The window kernels for AVX-512: eight lanes per row (kernels/window.h
// over avx512.h), alone or completing the next chunk's first stage on the
// way.  Built with the AVX-512 flags on this file only.
#include "arch/x86/avx512.h"
#include "arch/x86/x86_functions.h"
#include "kernels/window.h"

namespace qtv {

void window_avx512(const window_args& chunk) {
    window_chunk<avx512, x86_tile_rows, true>(chunk, static_cast<smoothing*>(nullptr));
}

void window_avx512_parallel(const window_args& chunk, parallel_smoothing& next) {
    window_chunk<avx512, x86_tile_rows, true, parallel_smoothing>(chunk, &next);
}

void window_avx512_smoothing(const window_args& chunk, smoothing& next) {
    window_chunk<avx512, x86_tile_rows, false>(chunk, &next);
}

}  // namespace qtv
