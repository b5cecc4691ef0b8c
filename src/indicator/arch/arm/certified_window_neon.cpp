// The certified window with NEON, four lanes (kernels/certified_window.h
// over neon.h).
#include "arch/arm/arm_functions.h"
#include "arch/arm/neon.h"
#include "kernels/certified_window.h"

namespace qtv {

std::int32_t certified_window_neon(const window_args& chunk, const certified_tables& window) {
    return certified_window_of<neon>(chunk, window);
}

}  // namespace qtv
