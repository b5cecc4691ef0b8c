// The window kernel in plain C++: one lane per row, for CPUs without a
// vector kernel of their own (window.h over op_set.h's scalar_ops).
#include "kernels/window.h"

namespace qtv {

void window_portable(const window_args& chunk) {
    window_chunk<scalar_ops, tuning::portable_block_rows, false>(chunk, static_cast<smoothing*>(nullptr));
}

}  // namespace qtv
