// Every choice of path for a call, in one place: the implementations this
// build has, which one a call takes, and how its chunks are sized.  Nothing
// is remembered between calls: the CPU is asked again each time it matters.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "certified.h"
#include "indicator.h"
#include "tuning.h"

#if defined(QTV_X86) && defined(__GNUC__)
#include <cpuid.h>
#elif defined(QTV_X86) && defined(_MSC_VER)
#include <intrin.h>
#include <immintrin.h>
#endif

namespace qtv {

#if defined(QTV_X86)
namespace {

struct cpuid_registers {
    unsigned int eax, ebx, ecx, edx;
};

cpuid_registers cpuid(unsigned int leaf, unsigned int subleaf) {
    cpuid_registers r{0, 0, 0, 0};
#if defined(__GNUC__)
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    int values[4];
    __cpuidex(values, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<unsigned int>(values[0]), static_cast<unsigned int>(values[1]),
         static_cast<unsigned int>(values[2]), static_cast<unsigned int>(values[3])};
#endif
    return r;
}

// The operating system's saved-state mask (XCR0), readable once OSXSAVE is set.
unsigned long long xcr0() {
#if defined(__GNUC__)
    unsigned int low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
#else
    return _xgetbv(0);
#endif
}

}  // namespace

bool cpu_supports_avx2() {
    if (cpuid(0, 0).eax < 7) return false;
    const cpuid_registers features = cpuid(1, 0);
    const bool osxsave = (features.ecx & (1u << 27)) != 0;
    const bool avx = (features.ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return false;
    // The operating system must save the SSE and AVX register halves.
    if ((xcr0() & 0x6) != 0x6) return false;
    return (cpuid(7, 0).ebx & (1u << 5)) != 0;
}
#endif

std::array<implementation, implementation_count> implementations() {
    // SSE2 is the baseline on x86 (the 32-bit build requires it).  Its
    // scaled movement costs about what the recurrence does (5 cycles a bar),
    // so hiding the recurrence in its window gains nothing: its stages take
    // turns.  (Each entry set member by member: the list is formed in code,
    // with no table of addresses in the module's data.)
    std::array<implementation, implementation_count> list{};
    std::size_t at = 0;
#if defined(QTV_X86)
    implementation& avx2 = list[at++];
    avx2.name = "avx2";
    avx2.supported = cpu_supports_avx2;
    avx2.lanes = 4;
    avx2.window = window_avx2;
    avx2.window_smoothing = window_avx2_smoothing;
    avx2.movement = scaled_movement_avx2;
    avx2.scaled_rows = scaled_rows_avx2;
    avx2.start_lanes = start_lanes_avx2;
    avx2.smooth_rows = smooth_rows_avx2;
    avx2.window_lanes = window_avx2_lanes;
    avx2.window_certified = window_certified_avx2;
    implementation& sse2 = list[at++];
    sse2.name = "sse2";
    sse2.lanes = 2;
    sse2.window = window_sse2;
#endif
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

namespace {

bool overlaps(const float* a, const float* b, std::int32_t count) {
    const auto first_a = reinterpret_cast<std::uintptr_t>(a);
    const auto first_b = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(count) * sizeof(float);
    return first_a < first_b + bytes && first_b < first_a + bytes;
}

// Several lanes start their rows on the alignment boundary, which may take
// this many doubles after the weights.
constexpr std::int32_t padding(std::int32_t lanes) {
    return lanes > 1 ? tuning::row_alignment / static_cast<std::int32_t>(sizeof(double)) - 1 : 0;
}

// Output rows per lane of a full chunk: tuning.h.
std::int32_t preferred_positions(std::int32_t length) {
    const std::int32_t rows = length > INT32_MAX / tuning::chunk_rows_per_tap
                                  ? INT32_MAX
                                  : std::max(tuning::chunk_rows, tuning::chunk_rows_per_tap * length);
    return rows / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
}

// factor x length, or INT32_MAX where that does not fit.
std::int32_t clamped_product(std::int32_t factor, std::int32_t length) {
    return length > INT32_MAX / factor ? INT32_MAX : factor * length;
}

// Output rows per lane for the parallel first stage: its estimate and
// warm-up fit in one run (tuning.h), a whole number of blocks.
std::int32_t parallel_positions(std::int32_t length) {
    const std::int32_t rows = clamped_product(tuning::parallel_lookback_per_tap + tuning::parallel_warmup_per_tap, length);
    if (rows > INT32_MAX - tuning::chunk_row_multiple) return INT32_MAX / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
    return (rows + tuning::chunk_row_multiple - 1) / tuning::chunk_row_multiple * tuning::chunk_row_multiple;
}

}  // namespace

plan plan_call(const implementation* forced, const float* high, const float* low, std::int32_t length,
               std::int32_t bar_count, const float* output) {
    const std::array<implementation, implementation_count> list = implementations();
    plan p{plan::route::nothing, list.back(), 0, false, 0};
    // No output bar: nothing to read, nothing to write, no block.
    if (bar_count < 2 || length >= bar_count) return p;
    if (high == nullptr || low == nullptr || output == nullptr) return p;
    if (length <= 0) {
        p.path = plan::route::zeros;
        return p;
    }

    // On a 32-bit target a block's size may not be representable; then
    // nothing is written.
    constexpr std::uint64_t most_doubles = SIZE_MAX / sizeof(double);
    if (overlaps(output, high, bar_count) || overlaps(output, low, bar_count)) {
        const std::uint64_t doubles = std::uint64_t{static_cast<std::uint32_t>(length)} + static_cast<std::uint32_t>(bar_count);
        if (doubles <= most_doubles) {
            p.path = plan::route::bar_by_bar;
            p.block_doubles = static_cast<std::size_t>(doubles);
        }
        return p;
    }

    // Lanes of at least one output row each fit beside the weights within
    // 8 x (bar_count + length) bytes while lanes x length bars fit beside the
    // padding; one lane always fits.
    const std::int32_t most_lanes = std::max(1, (bar_count - padding(2)) / length);
    const std::int64_t work = (std::int64_t{bar_count} - length) * length;
    if (forced != nullptr) {
        p.kernel = forced->lanes <= most_lanes ? *forced : list.back();
    } else {
        std::size_t first = 0;
        while (list[first].lanes > most_lanes) ++first;
        p.kernel = choose_implementation(list.data() + first, list.size() - first, work);
    }

    const std::int32_t lanes = p.kernel.lanes;
    // The certified window's tables and scratch beside the weights, where
    // the window is long enough for it to pay and the history leaves room
    // for a chunk of its runs.
    // (32-bit arithmetic for the divisions: a 64-bit one would need
    // libgcc on 32-bit x86.)
    const std::int64_t certified_space = static_cast<std::int64_t>(certified_doubles(length));
    const bool certified = p.kernel.window_certified != nullptr && length >= tuning::certified_shortest_length &&
                           std::int64_t{bar_count} >= std::int64_t{tuning::certified_least_bars_per_tap} * length &&
                           std::int64_t{bar_count} - padding(lanes) - certified_space >= std::int64_t{lanes} * length;
    const std::int32_t room = static_cast<std::int32_t>(bar_count - (certified ? certified_space : 0));
    const std::int32_t fitting = (room - padding(lanes)) / lanes - length + 1;
    std::int32_t positions = std::min(preferred_positions(length), fitting);
    // The parallel lanes pay where the window's arithmetic would not hide
    // the recurrence: short windows, and certified ones.
    const bool parallel_pays =
        p.kernel.start_lanes != nullptr && (length <= tuning::parallel_longest_length || certified);
    if (parallel_pays) {
        // Runs long enough for each lane's estimate and warm-up, where two
        // buffers of them still fit: the chunks that back off from the
        // parallel lanes then keep the recurrence inside the window.
        const std::int32_t wanted = parallel_positions(length);
        const std::int32_t two_fit = (room - padding(lanes)) / 2 / lanes - length + 1;
        // Twice as long where two buffers of them fit: a run of two
        // estimates smoothed at once (a certified plan's chunks, whose
        // stages take turns; any plan's first chunk) goes as two chains
        // (smooth_rows), and the window's chunks are as fast either way.
        // Not with one buffer: the chunks that back off then could not
        // keep the recurrence inside the window (measured: zigzag at
        // length 500 10% slower).  A certified plan takes the longer runs
        // in one buffer too.
        if (wanted <= two_fit / 2 && 2 * wanted > positions) positions = 2 * wanted;
        else if (wanted > positions && (wanted <= two_fit || (certified && wanted <= fitting))) positions = wanted;
    }
    // A second buffer, where it fits beside the weights, for histories of
    // several chunks.
    const std::uint64_t buffer = std::uint64_t{static_cast<std::uint32_t>(lanes)} *
                                 (std::uint64_t{static_cast<std::uint32_t>(positions)} + static_cast<std::uint32_t>(length) - 1);
    const bool several_chunks = std::int64_t{lanes} * positions < std::int64_t{bar_count} - length;
    const bool room_for_two = 2 * buffer + static_cast<std::uint64_t>(padding(lanes)) <= static_cast<std::uint64_t>(room);
    plan laned = laned_plan(p.kernel, length, positions, several_chunks && room_for_two, certified);
    if (laned.block_doubles == 0) return p;
    laned.parallel = parallel_pays && std::int64_t{positions} >= std::int64_t{tuning::parallel_least_rows_per_tap} * length;
    laned.lookback = clamped_product(tuning::parallel_lookback_per_tap, length);
    laned.warmup = clamped_product(tuning::parallel_warmup_per_tap, length);
    return laned;
}

plan laned_plan(const implementation& kernel, std::int32_t length, std::int32_t positions, bool overlapped,
                bool certified) {
    plan p{plan::route::laned, kernel, positions, overlapped && kernel.window_smoothing != nullptr, 0};
    p.certified = certified && kernel.window_certified != nullptr;
    const std::uint64_t lanes = static_cast<std::uint32_t>(kernel.lanes);
    const std::uint64_t buffer = lanes * (std::uint64_t{static_cast<std::uint32_t>(positions)} +
                                          static_cast<std::uint32_t>(length) - 1);
    const std::uint64_t doubles = std::uint64_t{static_cast<std::uint32_t>(length)} +
                                  static_cast<std::uint32_t>(padding(kernel.lanes)) + (p.overlapped ? 2 : 1) * buffer +
                                  (p.certified ? certified_doubles(length) : 0);
    // On a 32-bit target the block's size may not be representable; then
    // nothing is written.
    if (doubles > SIZE_MAX / sizeof(double)) return {plan::route::nothing, kernel, 0, false, 0};
    p.block_doubles = static_cast<std::size_t>(doubles);
    return p;
}

}  // namespace qtv
