// What a description of an instruction set, an op set, provides to the
// kernels written once over it (movement.h, movement_rows.h, window.h,
// parallel.h, certified_window.h).  Each instruction set has one such
// description, serving every kernel of that set: arch/x86/sse2.h,
// arch/x86/avx2.h, arch/arm/neon.h, and arch/generic/scalar.h (standard C++,
// n doubles a vector, for any other CPU and for the portable window every
// build has).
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
// An op set and every kernel over it have internal linkage (an anonymous
// namespace), and are included only from a file compiled for that
// instruction set, so that no copy compiled with one set's flags can stand
// in for another's.  This header holds the description and the one macro
// the kernels share.
#ifndef QTV_OP_SET_H
#define QTV_OP_SET_H

#if defined(__GNUC__)
#define QTV_UNROLL _Pragma("GCC unroll 16")
#else
#define QTV_UNROLL
#endif

#endif  // QTV_OP_SET_H
