// The generic op set: `n` doubles a vector, each lane its own standard C++
// double, for every CPU without an op set of its own (riscv64, s390x, any
// QTV_ARCH=generic build).  The one description (kernels/op_set.h) every
// generic kernel is written over, as arch/x86/avx2.h is for AVX2: the
// window, the movement, the parallel recurrence and the certified window.
//
// Four lanes are what the other op sets' kernels take (the parallel
// recurrence's lanes, the certified window's); on a scalar CPU the four
// lanes are four independent chains of arithmetic, which an out-of-order
// core runs side by side.  One lane is the portable
// window every build has as the last entry of its implementation list.
//
// Nothing here depends on byte order (bits are compared as whole values of
// the same size), so a big-endian CPU (s390x) gives the same bits as a
// little-endian one.  The window narrows by division: the reciprocal's
// test (kernels/window.h) is one vector operation a row elsewhere, and a
// dozen integer operations a lane here.  Products and sums stay separate
// operations (contraction is off for the whole project).
#ifndef QTV_GENERIC_SCALAR_H
#define QTV_GENERIC_SCALAR_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/op_set.h"
#include "stages/stages.h"
#include "tuning.h"

namespace qtv {
namespace {

template <std::int32_t n>
struct scalar {
    static constexpr std::int32_t lanes = n;
    static constexpr std::size_t size = static_cast<std::size_t>(n);
    struct vector {
        double v[size];
    };
    struct floats {
        float v[size];
    };
    // Rows a window tile keeps in registers (tuning.h); one lane takes the
    // portable kernel's four, narrowed one row at a time as before (a
    // tile's narrowing at once made its tap loop 5% longer on x86-64).
    static constexpr int tile_rows = n == 1 ? tuning::portable_tile_rows : tuning::generic_tile_rows;
    static constexpr int group_rows = 0;  // no tap group written out
    static constexpr int narrow_rows = n == 1 ? 0 : tile_rows;

    // Each lane of a result from the same lane of the operands.
    template <class Lane>
    static vector each(Lane lane) {
        vector r;
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) r.v[l] = lane(l);
        return r;
    }

    static vector zero() { return broadcast(0.0); }
    static vector broadcast(double value) {
        return each([=](std::int32_t) { return value; });
    }
    static vector load(const double* values) {
        return each([=](std::int32_t l) { return values[l]; });
    }
    static void store(double* values, vector v) {
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) values[l] = v.v[l];
    }
    static vector add(vector a, vector b) {
        return each([&](std::int32_t l) { return a.v[l] + b.v[l]; });
    }
    static vector subtract(vector a, vector b) {
        return each([&](std::int32_t l) { return a.v[l] - b.v[l]; });
    }
    static vector multiply(vector a, vector b) {
        return each([&](std::int32_t l) { return a.v[l] * b.v[l]; });
    }
    static vector divide(vector a, vector b) {
        return each([&](std::int32_t l) { return a.v[l] / b.v[l]; });
    }
    static vector widen(const float* prices) {
        return each([=](std::int32_t l) { return static_cast<double>(prices[l]); });
    }
    // The selection's one condition, without a branch (stages.h).
    static vector where_above(vector value, vector other) {
        return each([&](std::int32_t l) { return selected_above(value.v[l], other.v[l]); });
    }
    // narrow() is the plain conversion with the vector units' behaviour
    // beyond the float range, which a plain cast would leave undefined.
    static floats to_floats(vector v) {
        floats f;
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) f.v[l] = narrow(v.v[l]);
        return f;
    }
    static void store_floats(float* values, floats f) {
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) values[l] = f.v[l];
    }

    // A tile's narrowed rows, each one output of every lane.
    template <std::size_t rows>
    static void store_group(const floats (&narrowed)[rows], float* output, std::int32_t run) {
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) {
            float* const lane = output + std::ptrdiff_t{l} * run;
            QTV_UNROLL for (std::size_t k = 0; k < rows; ++k) lane[k] = narrowed[k].v[l];
        }
    }

    // The parallel recurrence (kernels/parallel.h): lane l + 1 takes lane
    // l's value, lane 0 `first`.
    static vector shift_in(vector v, double first) {
        return each([&](std::int32_t l) { return l == 0 ? first : v.v[l - 1]; });
    }

    // The certified window (kernels/certified_window.h): |v| (the sign bit
    // cleared, as the vector sets do it), and one bit a lane (lane l at
    // bit l) of a comparison.
    static vector magnitude(vector v) {
        return each([&](std::int32_t l) { return std::fabs(v.v[l]); });
    }
    template <class Test>
    static int lane_bits(Test test) {
        int mask = 0;
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) mask |= static_cast<int>(test(l)) << l;
        return mask;
    }
    static int same_bits(floats a, floats b) {
        return lane_bits([&](std::int32_t l) {
            std::uint32_t x, y;
            std::memcpy(&x, &a.v[l], sizeof x);
            std::memcpy(&y, &b.v[l], sizeof y);
            return x == y;
        });
    }
    static int less(vector a, vector b) {
        return lane_bits([&](std::int32_t l) { return a.v[l] < b.v[l]; });
    }
    static int equal(vector a, vector b) {
        return lane_bits([&](std::int32_t l) { return a.v[l] == b.v[l]; });
    }
    // Lane l to at[l x stride].
    static void store_lanes(float* at, std::ptrdiff_t stride, floats f) {
        QTV_UNROLL for (std::int32_t l = 0; l < n; ++l) at[l * stride] = f.v[l];
    }
};

}  // namespace
}  // namespace qtv

#endif  // QTV_GENERIC_SCALAR_H
