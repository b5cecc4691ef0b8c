// The x86 kernels' entry points, one file per kernel and instruction set
// beside this header, and the questions to the CPU that guard the AVX2 and
// AVX-512 ones.  dispatch/dispatch.cpp lists them.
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
// The CPU has AVX-512 F, DQ and VL, and the operating system saves the
// opmask registers and all 32 vector registers at full width.
bool cpu_supports_avx512();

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
// ... certified_window_avx2.cpp ...
std::int32_t certified_window_avx2(const window_args& chunk, const certified_tables& window);
// ... and table_avx2.cpp.
void first_stage_table_avx2(const float* high, const float* low, std::ptrdiff_t bar_stride, double factor,
                            double decay, std::int32_t first, std::int32_t rows, std::int32_t groups, double* out,
                            std::ptrdiff_t group_stride, double* states);
void first_stage_table_doubles_avx2(const double* high, const double* low, std::ptrdiff_t bar_stride,
                                    double factor, double decay, std::int32_t first, std::int32_t rows,
                                    std::int32_t groups, double* out, std::ptrdiff_t group_stride, double* states);

#if defined(QTV_X86_AVX512)
// AVX-512 (built with -mavx512f -mavx512dq -mavx512vl), the same kernels
// over eight lanes: window_avx512.cpp ...
void window_avx512(const window_args& chunk);
void window_avx512_smoothing(const window_args& chunk, smoothing& next);
void window_avx512_parallel(const window_args& chunk, parallel_smoothing& next);
// ... movement_avx512.cpp ...
void scaled_movement_avx512(const float* high, const float* low, double factor, std::int32_t begin,
                            std::int32_t end, double* scaled, std::ptrdiff_t stride);
void movement_rows_avx512(const float* high, const float* low, double factor, std::int32_t first, std::int32_t run,
                          double* rows);
// ... parallel_avx512.cpp ...
void start_parallel_avx512(double* rows, std::int32_t head, std::int32_t run, double decay, double previous,
                           std::int32_t lookback, std::int32_t warmup, parallel_smoothing& pending, double* starts);
void smooth_parallel_avx512(parallel_smoothing& pending);
// ... and certified_window_avx512.cpp.
std::int32_t certified_window_avx512(const window_args& chunk, const certified_tables& window);
#endif

}  // namespace qtv

#endif  // QTV_X86_FUNCTIONS_H
