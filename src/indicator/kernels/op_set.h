// What a description of an instruction set provides to the kernels written
// once over it (movement.h, window.h, parallel.h, certified_window.h), and
// the description of plain C++, one double a vector.  Each instruction set
// has one such description (arch/x86/sse2.h, arch/x86/avx2.h), serving
// every kernel of that set.
//
// An op set `isa` is a struct of static functions over
//   vector                    isa::lanes doubles;
//   floats                    isa::lanes floats, one per lane;
// with
//   zero(), broadcast(double), load(const double*), store(double*, vector)
//     (lanes consecutive doubles, no alignment needed),
//   add, subtract, multiply, divide (IEEE, each rounded once: never fused),
//   widen(const float*) (lanes consecutive floats as doubles),
//   where_above(value, other): value where value > max(0, other), else +0.0,
//     as the movement's ordered selection needs (movement.h),
//   to_floats(vector): each lane rounded to nearest, beyond the float range
//     an infinity of the same sign (under the call's environment a vector
//     conversion does that, as narrow() does), and store_floats(float*,
//     floats).
// Each kernel file says what more it uses; an op set leaves out what its
// kernels do not need.
//
// Include only from a file compiled for that instruction set: everything
// here has internal linkage, so that no copy of it compiled with one set's
// flags can stand in for another's.
#ifndef QTV_OP_SET_H
#define QTV_OP_SET_H

#include <cstdint>
#include <cstring>

#include "stages/stages.h"

#if defined(__GNUC__)
#define QTV_UNROLL _Pragma("GCC unroll 16")
#else
#define QTV_UNROLL
#endif

namespace qtv {
namespace {

// One double at a time, in plain C++: the portable kernel's, and the
// remainder of a vector loop's.
struct scalar_ops {
    using vector = double;
    using floats = float;
    static constexpr std::int32_t lanes = 1;
    static constexpr int group_rows = 0;  // no tap group written out
    static constexpr int narrow_rows = 0;  // no block narrowed at once
    static vector zero() { return 0.0; }
    static vector broadcast(double value) { return value; }
    static vector load(const double* values) { return *values; }
    static void store(double* values, vector v) { *values = v; }
    static vector add(vector a, vector b) { return a + b; }
    static vector subtract(vector a, vector b) { return a - b; }
    static vector multiply(vector a, vector b) { return a * b; }
    static vector divide(vector a, vector b) { return a / b; }
    static vector widen(const float* price) { return static_cast<double>(*price); }
    static vector where_above(vector value, vector other) {
        const double floor = 0.0 > other ? 0.0 : other;
        return kept(floor < value, value);
    }
    static floats to_floats(vector v) { return narrow(v); }
    static void store_floats(float* values, floats f) { *values = f; }
    // value where keep holds, else +0.0, by masking its bits.
    static vector kept(bool keep, vector value) {
        std::uint64_t pattern;
        std::memcpy(&pattern, &value, sizeof pattern);
        pattern &= std::uint64_t{0} - static_cast<std::uint64_t>(keep);
        std::memcpy(&value, &pattern, sizeof value);
        return value;
    }
};

}  // namespace
}  // namespace qtv

#endif  // QTV_OP_SET_H
