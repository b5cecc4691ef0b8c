// The generic window kernels: four lanes per row (kernels/window.h over
// scalar.h), alone or completing the next chunk's first stage on the way.
#include "arch/generic/generic_functions.h"
#include "arch/generic/scalar.h"
#include "kernels/window.h"

namespace qtv {
namespace {
using generic = scalar<4>;
}  // namespace

void window_generic(const window_args& chunk) {
    window_chunk<generic, generic::tile_rows, false>(chunk, static_cast<smoothing*>(nullptr));
}

void window_generic_parallel(const window_args& chunk, parallel_smoothing& next) {
    window_chunk<generic, generic::tile_rows, false, parallel_smoothing>(chunk, &next);
}

void window_generic_smoothing(const window_args& chunk, smoothing& next) {
    window_chunk<generic, generic::tile_rows, false>(chunk, &next);
}

}  // namespace qtv
