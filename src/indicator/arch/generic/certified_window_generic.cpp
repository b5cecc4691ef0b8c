// The certified window over the generic op set, four lanes
// (kernels/certified_window.h over scalar.h).
#include "arch/generic/generic_functions.h"
#include "arch/generic/scalar.h"
#include "kernels/certified_window.h"

namespace qtv {

std::int32_t certified_window_generic(const window_args& chunk, const certified_tables& window) {
    return certified_window_of<scalar<4>>(chunk, window);
}

}  // namespace qtv
