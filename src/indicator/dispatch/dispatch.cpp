// The implementations this build has and which one a call takes.  Nothing
// is remembered between calls: the CPU is asked again each time it matters.
#include "dispatch/dispatch.h"

#include "arch/generic/generic_functions.h"
#include "tuning.h"

#if defined(QTV_ARCH_X86)
#include "arch/x86/x86_functions.h"
#elif defined(QTV_ARCH_AARCH64)
#include "arch/arm/arm_functions.h"
#endif

namespace qtv {

std::array<implementation, implementation_count> implementations() {
    // (Each entry set member by member: the list is formed in code, with no
    // table of addresses in the module's data.)
    std::array<implementation, implementation_count> list{};
    std::size_t at = 0;
#if defined(QTV_ARCH_X86)
#if defined(QTV_X86_AVX512)
    // Eight lanes where the CPU and the operating system have AVX-512.
    implementation& avx512 = list[at++];
    avx512.name = "avx512";
    avx512.supported = cpu_supports_avx512;
    avx512.lanes = 8;
    avx512.window = window_avx512;
    avx512.window_smoothing = window_avx512_smoothing;
    avx512.movement = scaled_movement_avx512;
    avx512.movement_rows = movement_rows_avx512;
    avx512.start_parallel = start_parallel_avx512;
    avx512.smooth_parallel = smooth_parallel_avx512;
    avx512.window_parallel = window_avx512_parallel;
    avx512.certified_window = certified_window_avx512;
#endif
    implementation& avx2 = list[at++];
    avx2.name = "avx2";
    avx2.supported = cpu_supports_avx2;
    avx2.lanes = 4;
    avx2.window = window_avx2;
    avx2.window_smoothing = window_avx2_smoothing;
    avx2.movement = scaled_movement_avx2;
    avx2.movement_rows = movement_rows_avx2;
    avx2.start_parallel = start_parallel_avx2;
    avx2.smooth_parallel = smooth_parallel_avx2;
    avx2.window_parallel = window_avx2_parallel;
    avx2.certified_window = certified_window_avx2;
    avx2.first_stage_table = first_stage_table_avx2;
    avx2.first_stage_table_doubles = first_stage_table_doubles_avx2;
    // SSE2 is the baseline on x86 (the 32-bit build requires it).  Its
    // scaled movement costs about what the recurrence does (5 cycles a bar),
    // so hiding the recurrence in its window gains nothing: its stages take
    // turns.
    implementation& sse2 = list[at++];
    sse2.name = "sse2";
    sse2.lanes = 2;
    sse2.window = window_sse2;
#elif defined(QTV_ARCH_AARCH64)
    // Every 64-bit Arm CPU has NEON: nothing to ask.
    implementation& neon = list[at++];
    neon.name = "neon";
    neon.lanes = 4;
    neon.window = window_neon;
    neon.window_smoothing = window_neon_smoothing;
    neon.movement = scaled_movement_neon;
    neon.movement_rows = movement_rows_neon;
    neon.start_parallel = start_parallel_neon;
    neon.smooth_parallel = smooth_parallel_neon;
    neon.window_parallel = window_neon_parallel;
    neon.certified_window = certified_window_neon;
#elif defined(QTV_ARCH_GENERIC)
    // Any other CPU: the generic op set's kernels, four lanes of standard C++,
    // every path the vector sets have.
    implementation& generic = list[at++];
    generic.name = "generic";
    generic.lanes = 4;
    generic.window = window_generic;
    generic.window_smoothing = window_generic_smoothing;
    generic.movement = scaled_movement_generic;
    generic.movement_rows = movement_rows_generic;
    generic.start_parallel = start_parallel_generic;
    generic.smooth_parallel = smooth_parallel_generic;
    generic.window_parallel = window_generic_parallel;
    generic.certified_window = certified_window_generic;
#endif
    // Last in every build: one lane, so that it fits any history.
    implementation& portable = list[at];
    portable.name = "portable";
    portable.lanes = 1;
    portable.window = window_portable;
    return list;
}

implementation choose_implementation(const implementation* list, std::size_t count, std::int64_t work) {
    const bool worth_asking = work >= tuning::avx2_work_threshold;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (list[i].supported == nullptr || (worth_asking && list[i].supported())) return list[i];
    }
    return list[count - 1];
}

}  // namespace qtv
