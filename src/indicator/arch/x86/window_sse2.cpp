// The window kernel for SSE2: two lanes per row (kernels/window.h over
// sse2.h).
#include "arch/x86/sse2.h"
#include "arch/x86/x86_functions.h"
#include "kernels/window.h"

namespace qtv {

void window_sse2(const window_args& chunk) {
    window_chunk<sse2, x86_tile_rows, true>(chunk, static_cast<smoothing*>(nullptr));
}

}  // namespace qtv
