// The x86-64 kernels' seven-row tap groups written out in assembly, for
// the op sets of sse2.h and avx2.h.
#ifndef QTV_X86_SEVEN_ROWS_H
#define QTV_X86_SEVEN_ROWS_H

#include "tuning.h"

// Seven-row groups written out in assembly (x86-64 kernels).  The kernel
// file gives three pieces of its instruction set: B(p) puts weight p in
// register 15, P(d, s) adds register 15 times row operand d to sum s (using
// register 14 for the product), N(p, d) loads the row after tap p into d.
// Tap p multiplies row (k - p) mod 7 into sum k and then replaces the row
// sum 6 used, which no sum needs after this tap.  The tile's arrays are the
// operands, each element pinned to its own register for the whole group.
#define QTV_SEVEN_ROW_TAP(BROADCAST, PRODUCT, NEXT_ROW, p, a, b, c, d, e, f, g)                 \
    BROADCAST(p) PRODUCT(a, s0) PRODUCT(b, s1) PRODUCT(c, s2) PRODUCT(d, s3) PRODUCT(e, s4)     \
        PRODUCT(f, s5) PRODUCT(g, s6) NEXT_ROW(p, g)
#define QTV_SEVEN_TAPS(B, P, N)                                                                 \
    QTV_SEVEN_ROW_TAP(B, P, N, 0, d0, d1, d2, d3, d4, d5, d6)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 1, d6, d0, d1, d2, d3, d4, d5)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 2, d5, d6, d0, d1, d2, d3, d4)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 3, d4, d5, d6, d0, d1, d2, d3)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 4, d3, d4, d5, d6, d0, d1, d2)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 5, d2, d3, d4, d5, d6, d0, d1)                                  \
    QTV_SEVEN_ROW_TAP(B, P, N, 6, d1, d2, d3, d4, d5, d6, d0)
#define QTV_SEVEN_ROW_GROUP(B, P, N, sum, data, weights, newest)                               \
    __asm__(QTV_SEVEN_TAPS(B, P, N)                                                             \
            : [s0] "+x"(sum[0]), [s1] "+x"(sum[1]), [s2] "+x"(sum[2]), [s3] "+x"(sum[3]),     \
              [s4] "+x"(sum[4]), [s5] "+x"(sum[5]), [s6] "+x"(sum[6]), [d0] "+x"(data[0]),    \
              [d1] "+x"(data[1]), [d2] "+x"(data[2]), [d3] "+x"(data[3]), [d4] "+x"(data[4]), \
              [d5] "+x"(data[5]), [d6] "+x"(data[6])                                          \
            : [weights] "r"(weights), [newest] "r"(newest)                                    \
            : "xmm14", "xmm15", "memory")

namespace qtv {
// Rows per tile of the x86 vector kernels (tuning.h): x86-64 has 16
// vector registers, 32-bit x86 8.
#if defined(__x86_64__) || defined(_M_X64)
constexpr int x86_tile_rows = tuning::x86_64_tile_rows;
#else
constexpr int x86_tile_rows = tuning::x86_32_tile_rows;
#endif
}  // namespace qtv

#endif  // QTV_X86_SEVEN_ROWS_H
