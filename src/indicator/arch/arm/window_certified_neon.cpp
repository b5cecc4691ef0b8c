// The certified window with NEON, four lanes (kernels/certified_window.h
// over neon.h).
#include "arch/arm/arm_functions.h"
#include "arch/arm/neon.h"
#include "kernels/certified_window.h"

namespace qtv {

std::int32_t window_certified_neon(const window_args& chunk, const certified_window& window) {
    return window_certified_of<neon>(chunk, window);
}

}  // namespace qtv
