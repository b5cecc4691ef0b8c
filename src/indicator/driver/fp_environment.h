// The floating-point environment every computation runs in: IEEE
// round-to-nearest with every exception masked and no flushing, whatever the
// host has set, and the host's back on return.
#ifndef QTV_FP_ENVIRONMENT_H
#define QTV_FP_ENVIRONMENT_H

#include <cfenv>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define QTV_HAVE_MXCSR 1
#endif

namespace qtv {
namespace {

#if defined(QTV_HAVE_MXCSR)
// Hosts may run with floating-point exceptions unmasked, flush-to-zero,
// denormals-are-zero or another rounding mode (some runtimes unmask zero
// divide and overflow by default; 32-bit Windows programs often run the x87
// unit at 53-bit precision).  The indicator is defined for IEEE
// round-to-nearest with every exception masked, so the call runs in that
// environment and gives the host's back on return.  The x87 control word
// matters too: some C libraries compute cos on the x87 unit.
class default_fp_environment {
public:
    default_fp_environment() : host_csr_(_mm_getcsr()) {
        _mm_setcsr(sse_default);
#if defined(__GNUC__)
        // The whole x87 environment, so that its status flags come back as
        // they were too.
        __asm__ volatile("fnstenv %0" : "=m"(host_x87_));
        const unsigned short x87 = x87_default;
        __asm__ volatile("fldcw %0" : : "m"(x87));
#endif
    }
    ~default_fp_environment() {
#if defined(__GNUC__)
        __asm__ volatile("fldenv %0" : : "m"(host_x87_));
#endif
        _mm_setcsr(host_csr_);
    }
    default_fp_environment(const default_fp_environment&) = delete;
    default_fp_environment& operator=(const default_fp_environment&) = delete;

private:
    static constexpr unsigned int sse_default = 0x1F80;    // all masked, to nearest
    static constexpr unsigned short x87_default = 0x037F;  // all masked, to nearest, 64-bit
    unsigned int host_csr_;
    struct {
        unsigned char bytes[28];
    } host_x87_{};
};

#if defined(__i386__) || defined(_M_IX86)
// 32-bit x86 returns every float and double through the x87 unit, whose
// loads signal a subnormal operand: code that calls no cosine needs its
// control word too.
using default_arithmetic_environment = default_fp_environment;
#else
// The same for code that calls no cosine: the SSE control register only,
// which costs a few cycles instead of the x87 environment's hundred.
class default_arithmetic_environment {
public:
    default_arithmetic_environment() : host_csr_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
    ~default_arithmetic_environment() { _mm_setcsr(host_csr_); }
    default_arithmetic_environment(const default_arithmetic_environment&) = delete;
    default_arithmetic_environment& operator=(const default_arithmetic_environment&) = delete;

private:
    unsigned int host_csr_;
};
#endif
#elif defined(__aarch64__) && defined(__GNUC__)
// The same on 64-bit Arm: the host's FPCR may round another way, flush
// subnormals to zero (FZ, and FZ16 for halves), trap exceptions or give
// the default NaN (DN, which would change the NaNs the window sums
// propagate).  An FPCR of 0 is IEEE round to nearest with all of that off;
// the host's comes back on return.  The status flags live apart, in FPSR:
// the call raises its own (inexact nearly always, invalid for an infinite
// price), and a host that tests its flags around the call must find them
// as it left them, as MXCSR and the x87 environment come back on x86.  cos
// runs on the same unit, so the two registers cover both.
class default_fp_environment {
public:
    default_fp_environment() {
        __asm__ volatile("mrs %0, fpcr" : "=r"(host_fpcr_));
        __asm__ volatile("mrs %0, fpsr" : "=r"(host_fpsr_));
        if (host_fpcr_ != 0) __asm__ volatile("msr fpcr, %0" : : "r"(std::uint64_t{0}));
    }
    ~default_fp_environment() {
        if (host_fpcr_ != 0) __asm__ volatile("msr fpcr, %0" : : "r"(host_fpcr_));
        __asm__ volatile("msr fpsr, %0" : : "r"(host_fpsr_));
    }
    default_fp_environment(const default_fp_environment&) = delete;
    default_fp_environment& operator=(const default_fp_environment&) = delete;

private:
    std::uint64_t host_fpcr_ = 0;
    std::uint64_t host_fpsr_ = 0;
};
using default_arithmetic_environment = default_fp_environment;
#else
// Elsewhere the C library's own: its default environment is round to
// nearest with every exception masked, and the whole environment, status
// flags included, comes back on return.
class default_fp_environment {
public:
    default_fp_environment() {
        std::fegetenv(&host_);
        std::fesetenv(FE_DFL_ENV);
    }
    ~default_fp_environment() { std::fesetenv(&host_); }
    default_fp_environment(const default_fp_environment&) = delete;
    default_fp_environment& operator=(const default_fp_environment&) = delete;

private:
    std::fenv_t host_;
};
using default_arithmetic_environment = default_fp_environment;
#endif

}  // namespace
}  // namespace qtv

#endif  // QTV_FP_ENVIRONMENT_H
