// What the benchmarks of every area share: the module by its path, the
// series kinds, the rate counter and the call loop; and each area's
// benchmarks, which bench_qtv.cpp registers.
#ifndef QTV_BENCH_BENCH_H
#define QTV_BENCH_BENCH_H

#include <benchmark/benchmark.h>

#include <cstdint>

#include "history.h"
#include "kernels/kernels.h"
#include "qtv.h"

namespace qtv_bench {

// The module as built, and another build of it to hold this one against in
// the same run (QTV_BASELINE_MODULE=path/libQTV.so): null where it cannot
// be loaded or none is named.
QTV_function module_qtv();
QTV_function baseline_qtv();

// Series of other kinds, 200,000 bars each, for the table by kind.
enum class kind { real, walk, zigzag, tiled, flat };
constexpr const char* kind_names[] = {"real", "walk", "zigzag", "tiled", "flat"};
history of_kind(kind k, std::int32_t bars);

void set_rate(benchmark::State& state, std::int32_t bars);

// Arguments: length, bar_count.
template <class Call>
void run_calls(benchmark::State& state, Call call) {
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto bars = static_cast<std::int32_t>(state.range(1));
    history h(bars);
    for (auto _ : state) {
        call(h.high.data(), h.low.data(), length, bars, h.output.data());
        benchmark::DoNotOptimize(h.output.data());
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
}

// Skips a benchmark on a CPU without the implementation.
bool unsupported(benchmark::State& state, const qtv::implementation& i);

// The whole call (bench_call.cpp).
void reference(benchmark::State& state);
void module(benchmark::State& state);
void by_kind(benchmark::State& state, bool baseline);
void call_with(benchmark::State& state, const qtv::implementation& i);

// The window stage alone (bench_window.cpp).
void window_only(benchmark::State& state, const qtv::implementation& i);
void certified_only(benchmark::State& state, const qtv::implementation& i);

// The first stage alone (bench_first_stage.cpp).
void first_stage(benchmark::State& state);
void first_stage_planned(benchmark::State& state, const qtv::implementation& i);
void first_stage_whole(benchmark::State& state, const qtv::implementation& i);
void first_stage_table(benchmark::State& state, const qtv::implementation& i);

#if defined(QTV_TOOL_PATH)
// The command-line tool end to end (bench_tool.cpp).
void tool(benchmark::State& state);
#endif

}  // namespace qtv_bench

#endif  // QTV_BENCH_BENCH_H
