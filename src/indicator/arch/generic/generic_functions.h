// The generic kernels' entry points, one file per kernel beside this
// header, over the generic op set (scalar.h): the portable window, which
// every build has as its last implementation, and in a QTV_ARCH=generic
// build every other kernel at four lanes.  dispatch/dispatch.cpp lists them.
#ifndef QTV_GENERIC_FUNCTIONS_H
#define QTV_GENERIC_FUNCTIONS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace qtv {

// window_portable.cpp: one lane, the literal window alone; it fits every
// history.
void window_portable(const window_args& chunk);

#if defined(QTV_ARCH_GENERIC)
// window_generic.cpp
void window_generic(const window_args& chunk);
void window_generic_smoothing(const window_args& chunk, smoothing& next);
void window_generic_parallel(const window_args& chunk, parallel_smoothing& next);
// movement_generic.cpp
void scaled_movement_generic(const float* high, const float* low, double factor, std::int32_t begin,
                             std::int32_t end, double* scaled, std::ptrdiff_t stride);
void movement_rows_generic(const float* high, const float* low, double factor, std::int32_t first,
                           std::int32_t run, double* rows);
// parallel_generic.cpp
void start_parallel_generic(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                            std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts);
void smooth_parallel_generic(parallel_smoothing& pending);
// certified_window_generic.cpp
std::int32_t certified_window_generic(const window_args& chunk, const certified_tables& window);
#endif

}  // namespace qtv

#endif  // QTV_GENERIC_FUNCTIONS_H
