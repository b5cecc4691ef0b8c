// The portable window: one lane per row (kernels/window.h over scalar.h at
// one lane), the last implementation of every build, which needs nothing
// of the CPU and fits any history.
#include "arch/generic/generic_functions.h"
#include "arch/generic/scalar.h"
#include "kernels/window.h"

namespace qtv {

void window_portable(const window_args& chunk) {
    using portable = scalar<1>;
    window_chunk<portable, portable::tile_rows, false>(chunk, static_cast<smoothing*>(nullptr));
}

}  // namespace qtv
