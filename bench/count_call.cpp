// One call of one implementation over a random walk, bracketed so that an
// instruction counter can take exactly the call: callgrind
// (--toggle-collect=measured_call) or qemu-user's trace of executed
// instructions (from the first entry to counting_starts to the first to
// counting_ends).  Where timings mean nothing (under an emulator), the
// counts still compare lengths and implementations.
//
//   qtv_count_call IMPLEMENTATION LENGTH BARS     (IMPLEMENTATION "module": the dispatcher's choice)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dispatch/dispatch.h"
#include "driver/compute.h"
#include "history.h"

extern "C" {
// Markers, at addresses of their own, doing nothing.
__attribute__((noinline)) void counting_starts() { __asm__ volatile("" ::: "memory"); }
__attribute__((noinline)) void counting_ends() { __asm__ volatile("" ::: "memory"); }

__attribute__((noinline)) void measured_call(const qtv::implementation* implementation, const float* high, const float* low,
                                             std::int32_t length, std::int32_t bars, float* output) {
    counting_starts();
    if (implementation == nullptr) qtv::compute(high, low, length, bars, output);
    else qtv::compute_with(*implementation, high, low, length, bars, output);
    counting_ends();
}
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qtv_count_call IMPLEMENTATION LENGTH BARS\n");
        return 2;
    }
    const auto list = qtv::implementations();
    const qtv::implementation* implementation = nullptr;
    for (const qtv::implementation& i : list) {
        if (std::strcmp(i.name, argv[1]) == 0) implementation = &i;
    }
    if (implementation == nullptr && std::strcmp(argv[1], "module") != 0) {
        std::fprintf(stderr, "qtv_count_call: no implementation '%s' here\n", argv[1]);
        return 2;
    }
    const auto length = static_cast<std::int32_t>(std::atoi(argv[2]));
    const auto bars = static_cast<std::int32_t>(std::atoi(argv[3]));
    qtv_bench::history h(bars);
    measured_call(implementation, h.high.data(), h.low.data(), length, bars, h.output.data());
    std::fprintf(stderr, "%s %d %d: last value %.9g\n", argv[1], length, bars,
                 static_cast<double>(h.output.empty() ? 0.0f : h.output.back()));
    return 0;
}
