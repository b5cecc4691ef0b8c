// The certified window with AVX-512, eight lanes (kernels/certified_window.h
// over avx512.h).  Built with the AVX-512 flags on this file only.
#include "arch/x86/avx512.h"
#include "arch/x86/x86_functions.h"
#include "kernels/certified_window.h"

namespace qtv {

std::int32_t certified_window_avx512(const window_args& chunk, const certified_tables& window) {
    return certified_window_of<avx512>(chunk, window);
}

}  // namespace qtv
