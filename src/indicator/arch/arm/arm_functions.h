// The 64-bit Arm kernels' entry points, one file per kernel beside this
// header, all NEON (which every ARMv8-A CPU has).  dispatch/dispatch.cpp
// lists them.
#ifndef QTV_ARM_FUNCTIONS_H
#define QTV_ARM_FUNCTIONS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace qtv {

// window_neon.cpp
void window_neon(const window_args& chunk);
void window_neon_smoothing(const window_args& chunk, smoothing& next);
void window_neon_parallel(const window_args& chunk, parallel_smoothing& next);
// movement_neon.cpp
void scaled_movement_neon(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride);
void movement_rows_neon(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                        double* rows);
// parallel_neon.cpp
void start_parallel_neon(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                         std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts);
void smooth_parallel_neon(parallel_smoothing& pending);
// certified_window_neon.cpp
std::int32_t certified_window_neon(const window_args& chunk, const certified_tables& window);

}  // namespace qtv

#endif  // QTV_ARM_FUNCTIONS_H
