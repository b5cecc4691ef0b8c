// The x86 kernels' entry points, one file per kernel and instruction set
// beside this header, and the question to the CPU that guards the AVX2
// ones.  dispatch/dispatch.cpp lists them.
#ifndef QTV_X86_FUNCTIONS_H
#define QTV_X86_FUNCTIONS_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

#if !defined(__x86_64__) && !defined(__i386__) && !defined(_M_X64) && !defined(_M_IX86)
#error "the x86 kernels are built for an x86 target only (QTV_ARCH in cmake/QtvFlags.cmake)"
#endif

namespace qtv {

// The CPU has AVX2 and the operating system saves the AVX registers
// (x86_features.cpp).
bool cpu_supports_avx2();

// SSE2, the baseline of every x86-64 CPU and of the 32-bit build
// (window_sse2.cpp).
void window_sse2(const window_args& chunk);

// AVX2 (built with -mavx2): window_avx2.cpp ...
void window_avx2(const window_args& chunk);
void window_avx2_smoothing(const window_args& chunk, smoothing& next);
void window_avx2_parallel(const window_args& chunk, parallel_smoothing& next);
// ... movement_avx2.cpp ...
void scaled_movement_avx2(const float* high, const float* low, double factor, std::int32_t begin,
                          std::int32_t end, double* scaled, std::ptrdiff_t stride);
void movement_rows_avx2(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                        double* rows);
// ... parallel_avx2.cpp ...
void start_parallel_avx2(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                         std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts);
void smooth_parallel_avx2(parallel_smoothing& pending);
// ... and window_certified_avx2.cpp.
std::int32_t window_certified_avx2(const window_args& chunk, const certified_window& window);

}  // namespace qtv

#endif  // QTV_X86_FUNCTIONS_H
