// The certified window with AVX2, four lanes (kernels/certified_window.h
// over avx2.h).  Built with -mavx2 on this file only.
#include "arch/x86/avx2.h"
#include "arch/x86/x86_functions.h"
#include "kernels/certified_window.h"

namespace qtv {

std::int32_t certified_window_avx2(const window_args& chunk, const certified_tables& window) {
    return certified_window_of<avx2>(chunk, window);
}

}  // namespace qtv
