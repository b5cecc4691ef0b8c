// The whole call: the literal reference, the module by its path (and a
// baseline build of it) on each series kind, and each implementation in
// place of the dispatcher's choice.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"

namespace qtv_bench {
namespace {

QTV_function load(const char* path) {
    void* const handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* symbol = handle != nullptr ? dlsym(handle, "QTV") : nullptr;
    QTV_function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

}  // namespace

QTV_function module_qtv() {
    static const QTV_function function = load(QTV_MODULE_PATH);
    return function;
}

QTV_function baseline_qtv() {
    static const QTV_function function = load(std::getenv("QTV_BASELINE_MODULE"));
    return function;
}

void set_rate(benchmark::State& state, std::int32_t bars) {
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(bars) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

bool unsupported(benchmark::State& state, const qtv::implementation& i) {
    if (qtv_test::runs_here(i)) return false;
    state.SkipWithError("not supported by this CPU");
    return true;
}

void reference(benchmark::State& state) { run_calls(state, qtv::reference); }

// The module (and the baseline module, where there is one) on a series
// kind.  Arguments: kind, length, bar_count.
void by_kind(benchmark::State& state, bool baseline) {
    const QTV_function qtv = baseline ? baseline_qtv() : module_qtv();
    if (qtv == nullptr) {
        state.SkipWithError(baseline ? "no QTV_BASELINE_MODULE" : "cannot load the module");
        return;
    }
    const auto length = static_cast<std::int32_t>(state.range(1));
    const auto bars = static_cast<std::int32_t>(state.range(2));
    history h = of_kind(static_cast<kind>(state.range(0)), bars);
    for (auto _ : state) {
        qtv(h.high.data(), h.low.data(), length, bars, h.output.data());
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
}

void module(benchmark::State& state) {
    const QTV_function qtv = module_qtv();
    if (qtv == nullptr) {
        state.SkipWithError("cannot load the module");
        return;
    }
    run_calls(state, qtv);
}

// The whole call with one implementation in place of the dispatcher's choice.
void call_with(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i)) return;
    run_calls(state, [&i](const float* high, const float* low, std::int32_t length, std::int32_t bars,
                          float* output) { qtv::compute_with(i, high, low, length, bars, output); });
}

}  // namespace qtv_bench
