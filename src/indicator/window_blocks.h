// The shape every vector window kernel shares, written once over a small
// description of the instruction set (its vector type and five operations).
//
// Each lane holds one output bar's own weighted sum, and the taps are added
// in order j = 0 .. length - 1 starting from 0.0, exactly as window_scalar
// does, so every bar gets the same bits whichever kernel computes it.
// Neighbouring output bars share the lanes; several vectors are kept in
// registers at once so that one weight broadcast serves them all and the
// independent sums hide the adder's latency.  Products and sums stay separate
// instructions: the kernel files are built without FMA.
//
// Include only from a kernel file compiled for that instruction set.
#ifndef QTV_WINDOW_BLOCKS_H
#define QTV_WINDOW_BLOCKS_H

#include <cstdint>

#include "indicator.h"

namespace qtv {
namespace {

// isa provides: type vector, constant lanes, and
//   zero(), broadcast(const double*), load(const double*), add, multiply,
//   store_narrowed(float*, vector sum, vector weight_sum)
// where store_narrowed divides and narrows lanes to float, rounding to
// nearest (under the call's environment that matches narrow()).
template <class isa, int vectors>
inline void window_block(const double* smoothed, const double* weights, std::int32_t length,
                         typename isa::vector weight_sum, std::int32_t first, float* output) {
    typename isa::vector sum[std::size_t{vectors}];
    for (int v = 0; v < vectors; ++v) sum[v] = isa::zero();
    const double* newest = smoothed + first;
    for (std::int32_t j = 0; j < length; ++j) {
        const typename isa::vector weight = isa::broadcast(weights + j);
        for (int v = 0; v < vectors; ++v) {
            sum[v] = isa::add(sum[v], isa::multiply(weight, isa::load(newest + isa::lanes * v - j)));
        }
    }
    for (int v = 0; v < vectors; ++v) isa::store_narrowed(output + first + isa::lanes * v, sum[v], weight_sum);
}

template <class isa, int block_vectors>
inline void window_blocks(const double* smoothed, const double* weights, std::int32_t length,
                          double weight_sum, std::int32_t begin, std::int32_t end, float* output) {
    const typename isa::vector divisor = isa::broadcast(&weight_sum);
    constexpr std::int32_t block = isa::lanes * block_vectors;
    std::int32_t i = begin;
    for (; end - i >= block; i += block) {
        window_block<isa, block_vectors>(smoothed, weights, length, divisor, i, output);
    }
    for (; end - i >= isa::lanes; i += isa::lanes) {
        window_block<isa, 1>(smoothed, weights, length, divisor, i, output);
    }
    window_scalar(smoothed, weights, length, weight_sum, i, end, output);
}

// Vector registers available to a block: 16 on x86-64, 8 on 32-bit x86.
// A block keeps its sums plus a weight and an operand in registers.
#if defined(__x86_64__) || defined(_M_X64)
constexpr int block_vectors = 8;
#else
constexpr int block_vectors = 5;
#endif

}  // namespace
}  // namespace qtv

#endif  // QTV_WINDOW_BLOCKS_H
