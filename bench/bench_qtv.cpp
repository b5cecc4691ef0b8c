// Speed of the module against the literal reference, and of each window
// kernel, in bars per second.  After the runs a table gives each case's
// speed-up over the literal algorithm measured in the same run.
//
//   qtv_bench [--quick] [Google Benchmark flags]
//
// --quick skips the 10,000,000-bar sizes.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dispatch/plan.h"
#include "driver/chunk_layout.h"
#include "driver/compute.h"
#include "implementations.h"
#include "qtv.h"
#include "reference/reference.h"
#include "stages/certified.h"
#include "stages/stages.h"
#include "walk.h"

namespace {

using qtv_bench::history;

QTV_function load(const char* path) {
    void* const handle = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    void* symbol = handle != nullptr ? dlsym(handle, "QTV") : nullptr;
    QTV_function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

QTV_function module_qtv() {
    static const QTV_function function = load(QTV_MODULE_PATH);
    return function;
}

// Another build of the module to hold this one against in the same run
// (QTV_BASELINE_MODULE=path/libQTV.so), where one is named.
QTV_function baseline_qtv() {
    static const QTV_function function = load(std::getenv("QTV_BASELINE_MODULE"));
    return function;
}

// Series of other kinds, 200,000 bars each, for the table by kind.
enum class kind { real, walk, zigzag, tiled, flat };
const char* const kind_names[] = {"real", "walk", "zigzag", "tiled", "flat"};

// The sample's daily bars (data/daily-252.csv): its high and low columns.
void sample_bars(std::vector<double>& high, std::vector<double>& low) {
    std::FILE* file = std::fopen(QTV_SAMPLE_CSV, "r");
    if (file == nullptr) return;
    char line[256];
    bool header = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        double bar, open, h, l;
        if (std::sscanf(line, "%lf,%lf,%lf,%lf", &bar, &open, &h, &l) == 4) {
            high.push_back(h);
            low.push_back(l);
        }
    }
    std::fclose(file);
}

history of_kind(kind k, std::int32_t bars) {
    history h(bars);
    std::vector<double> sample_high, sample_low;
    sample_bars(sample_high, sample_low);
    const std::size_t days = sample_high.size();
    if ((k == kind::real || k == kind::tiled) && days < 2) return h;
    std::uint64_t state = 99;
    double mid = 100.0;
    for (std::size_t i = 0; i < h.high.size(); ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        switch (k) {
            case kind::real: {
                // The sample's days in random order: real moves and ranges,
                // never periodic.
                const std::size_t day = 1 + static_cast<std::size_t>(state >> 33) % (days - 1);
                mid += 0.5 * ((sample_high[day] + sample_low[day]) - (sample_high[day - 1] + sample_low[day - 1]));
                const double half = 0.5 * (sample_high[day] - sample_low[day]);
                h.high[i] = static_cast<float>(mid + half);
                h.low[i] = static_cast<float>(mid - half);
                break;
            }
            case kind::walk:
                break;
            case kind::zigzag:
                h.high[i] = i % 2 ? 101.75f : 101.0f;
                h.low[i] = i % 2 ? 99.75f : 99.0f;
                break;
            case kind::tiled:
                h.high[i] = static_cast<float>(sample_high[i % days]);
                h.low[i] = static_cast<float>(sample_low[i % days]);
                break;
            case kind::flat:
                if (i % 20000 >= 10000) {
                    h.high[i] = h.high[i - 1];
                    h.low[i] = h.low[i - 1];
                }
                break;
        }
    }
    return h;
}

void set_rate(benchmark::State& state, std::int32_t bars) {
    state.counters["bars/s"] = benchmark::Counter(static_cast<double>(bars) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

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

// Skips a benchmark on a CPU without the implementation.
bool unsupported(benchmark::State& state, const qtv::implementation& i) {
    if (qtv_test::runs_here(i)) return false;
    state.SkipWithError("not supported by this CPU");
    return true;
}

// The whole call with one implementation in place of the dispatcher's choice.
void call_with(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i)) return;
    run_calls(state, [&i](const float* high, const float* low, std::int32_t length, std::int32_t bars,
                          float* output) { qtv::compute_with(i, high, low, length, bars, output); });
}

// A history smoothed and laid out as one chunk of an implementation's
// lanes, rows aligned as the call aligns them, with its weights: what a
// window kernel alone runs on.
struct one_chunk {
    std::vector<double> storage, weights;
    qtv::chunk_layout layout;
    qtv::chunk_layout::chunk chunk{};
    std::int32_t outputs;
    double sum;

    one_chunk(const qtv::implementation& i, const history& h, std::int32_t length)
        : weights(static_cast<std::size_t>(length)),
          layout(i.lanes, length, static_cast<std::int32_t>(h.high.size()), whole_run(i, h, length)),
          outputs(static_cast<std::int32_t>(h.high.size()) - length) {
        const std::int32_t run = whole_run(i, h, length);
        storage.resize(qtv::chunk_doubles(i.lanes, run, length) + static_cast<std::size_t>(qtv::row_padding(i.lanes)));
        chunk = layout.first(qtv::aligned_rows(storage.data(), i.lanes));
        const double factor = 1.0 / length;
        layout.smooth(chunk, h.high.data(), h.low.data(), factor,
                      layout.smooth_head(chunk, h.high.data(), h.low.data(), factor));
        layout.link_heads(chunk);
        qtv::hann_weights(length, weights.data());
        sum = qtv::weight_sum(weights.data(), length);
    }
    static std::int32_t whole_run(const qtv::implementation& i, const history& h, std::int32_t length) {
        const std::int32_t outputs = static_cast<std::int32_t>(h.high.size()) - length;
        return outputs / i.lanes + (outputs % i.lanes != 0);
    }
    // What the window kernels take, writing into the history's output.
    qtv::window_args window(history& h) const { return layout.window(chunk, weights.data(), sum, h.output.data()); }
};

// The window stage alone, on the whole history laid out as one chunk.
void window_only(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i)) return;
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto bars = static_cast<std::int32_t>(state.range(1));
    history h(bars);
    one_chunk laid(i, h, length);
    for (auto _ : state) {
        i.window(laid.window(h));
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
}

// The first stage alone: the recurrence's latency is the floor of every call.
void first_stage(benchmark::State& state) {
    const auto bars = static_cast<std::int32_t>(state.range(1));
    history h(bars);
    std::vector<double> smoothed(static_cast<std::size_t>(bars));
    for (auto _ : state) {
        qtv::smooth_movement(h.high.data(), h.low.data(), 1.0 / 14, 0.0, 1, bars, smoothed.data() + 1, 1);
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
}

// The certified window alone on a series kind, the whole history laid out
// as one chunk; the share of outputs it left to the literal sum (or all of
// them, where it gave the chunk up).  Arguments: kind, length, bar_count.
void certified_only(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i) || i.window_certified == nullptr) return;
    const auto length = static_cast<std::int32_t>(state.range(1));
    const auto bars = static_cast<std::int32_t>(state.range(2));
    history h = of_kind(static_cast<kind>(state.range(0)), bars);
    const one_chunk laid(i, h, length);
    std::vector<double> phases(qtv::phase_doubles(length)), suffixes(qtv::suffix_doubles(length, i.lanes));
    qtv::certified_window window{};
    qtv::prepare_certified(laid.weights.data(), length, laid.sum, phases.data(), window);
    window.suffixes = suffixes.data();
    window.suffix_rows = length;
    std::int32_t undecided = 0;
    for (auto _ : state) {
        undecided = i.window_certified(laid.window(h), window);
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
    state.counters["open"] = undecided < 0 ? 1.0 : static_cast<double>(undecided) / laid.outputs;
}

// The first stage of a whole call as its plan makes it, chunk after chunk
// into one buffer, without the window: the parallel lanes where the
// implementation has them, else the plain recurrence.
void first_stage_planned(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i)) return;
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto bars = static_cast<std::int32_t>(state.range(1));
    history h(bars);
    const qtv::plan p = qtv::plan_call(&i, h.high.data(), h.low.data(), length, bars, h.output.data());
    std::vector<double> storage(p.block_doubles);
    double* rows = qtv::aligned_rows(storage.data(), i.lanes);
    const qtv::chunk_layout layout(i.lanes, length, bars, p.run);
    const double factor = 1.0 / length;
    std::int64_t repaired_bars = 0;
    for (auto _ : state) {
        qtv::chunk_layout::chunk c = layout.first(rows);
        double previous = layout.smooth_head(c, h.high.data(), h.low.data(), factor);
        for (; c.run > 0; c = layout.after(c, rows)) {
            if (p.parallel()) {
                qtv::chunk_layout::repairs done;
                previous = layout.smooth_parallel(c, i, h.high.data(), h.low.data(), factor, previous, p.lookback, p.warmup,
                                                  done);
                repaired_bars += done.values;
            } else {
                previous = layout.smooth(c, h.high.data(), h.low.data(), factor, previous);
            }
        }
        benchmark::DoNotOptimize(previous);
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
    state.counters["repaired"] = static_cast<double>(repaired_bars) / static_cast<double>(state.iterations()) / bars;
}

// The first stage alone at its own rate: the whole history as one chunk
// of the implementation's lanes, smoothed at once (a call's chunks are
// shorter, sized for its window).
void first_stage_whole(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i) || i.start_parallel == nullptr) return;
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto bars = static_cast<std::int32_t>(state.range(1));
    history h(bars);
    // Whole lanes: the bars of the history's last few outputs left out.
    const std::int32_t run = (bars - length) / i.lanes;
    std::vector<double> storage(qtv::chunk_doubles(i.lanes, run, length) + static_cast<std::size_t>(qtv::row_padding(i.lanes)));
    double* rows = qtv::aligned_rows(storage.data(), i.lanes);
    const qtv::chunk_layout layout(i.lanes, length, length + i.lanes * run, run);
    const qtv::plan p = qtv::plan_call(&i, h.high.data(), h.low.data(), length, bars, h.output.data());
    const double factor = 1.0 / length;
    std::int64_t repaired_bars = 0;
    for (auto _ : state) {
        const qtv::chunk_layout::chunk c = layout.first(rows);
        qtv::chunk_layout::repairs done;
        const double last = layout.smooth_parallel(c, i, h.high.data(), h.low.data(), factor,
                                                   layout.smooth_head(c, h.high.data(), h.low.data(), factor),
                                                   p.lookback, p.warmup, done);
        repaired_bars += done.values;
        benchmark::DoNotOptimize(last);
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
    state.counters["repaired"] = static_cast<double>(repaired_bars) / static_cast<double>(state.iterations()) / bars;
}

#if defined(QTV_TOOL_PATH)
// The command-line tool end to end on a CSV history of state.range(0) rows:
// start, read, parse, load the module, compute, format, write.
void tool(benchmark::State& state) {
    const auto rows = static_cast<std::int32_t>(state.range(0));
    const std::string input = std::string(QTV_BENCH_WORK_DIR) + "/history-" + std::to_string(rows) + ".csv";
    const std::string output = std::string(QTV_BENCH_WORK_DIR) + "/history-qtv.csv";
    {
        history h(rows);
        std::FILE* file = std::fopen(input.c_str(), "wb");
        if (file == nullptr) {
            state.SkipWithError("cannot write the history");
            return;
        }
        std::fputs("date,open,high,low,close,volume\n", file);
        for (std::int32_t i = 0; i < rows; ++i) {
            std::fprintf(file, "%d,%.2f,%.2f,%.2f,%.2f,%d\n", i, static_cast<double>(h.low[static_cast<std::size_t>(i)]) + 0.5,
                         static_cast<double>(h.high[static_cast<std::size_t>(i)]), static_cast<double>(h.low[static_cast<std::size_t>(i)]),
                         static_cast<double>(h.high[static_cast<std::size_t>(i)]) - 0.5, 1000 + i % 977);
        }
        std::fclose(file);
    }
    // The tool itself as the child, so that its own peak memory is known.
    const char* argv[] = {QTV_TOOL_PATH, "--output", output.c_str(), input.c_str(), nullptr};
    long peak_kilobytes = 0;
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, QTV_TOOL_PATH, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            state.SkipWithError("cannot start qtv");
            return;
        }
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("qtv failed");
            return;
        }
        peak_kilobytes = std::max(peak_kilobytes, usage.ru_maxrss);
    }
    set_rate(state, rows);
    // Peak resident memory beyond the input's own size, per row.
    struct stat input_status {};
    stat(input.c_str(), &input_status);
    state.counters["input_MB"] = static_cast<double>(input_status.st_size) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak_kilobytes) * 1024 / 1e6;
    state.counters["beyond_input_B/row"] =
        (static_cast<double>(peak_kilobytes) * 1024 - static_cast<double>(input_status.st_size)) / static_cast<double>(rows);
}
#endif

constexpr std::int64_t ratio_bars = 200000;
// The ratio table compares each case's fastest repetition: on a shared
// machine other work only ever adds time, to one run more than another.
constexpr int ratio_repetitions = 5;
// The lengths of the table by series kind: 5,000 too, 40 bars a tap, where
// the certified window's tables take the most room.
constexpr int kind_lengths[] = {14, 100, 500, 1000, 5000};

void register_all(bool quick) {
    const std::int64_t lengths[] = {14, 100, 500, 1000};
    for (const std::int64_t length : lengths) {
        benchmark::RegisterBenchmark("reference", reference)
            ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond)->Repetitions(ratio_repetitions);
        benchmark::RegisterBenchmark("module", module)
            ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond)->Repetitions(ratio_repetitions);
    }
    static const std::vector<qtv::implementation> list = qtv_test::implementations();
    for (const qtv::implementation& i : list) {
        for (const std::int64_t length : lengths) {
            benchmark::RegisterBenchmark((std::string("call/") + i.name).c_str(), call_with, i)
                ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond)->Repetitions(ratio_repetitions);
            benchmark::RegisterBenchmark((std::string("window/") + i.name).c_str(), window_only, i)
                ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond);
        }
    }
    for (int k = 0; k < 5; ++k) {
        for (const std::int64_t length : kind_lengths) {
            benchmark::RegisterBenchmark((std::string("certified/") + kind_names[k]).c_str(), certified_only, list.front())
                ->Args({k, length, ratio_bars})->Unit(benchmark::kMillisecond);
            // The other certified windows beside the first one's.
            for (std::size_t other = 1; other < list.size(); ++other) {
                if (list[other].window_certified == nullptr) continue;
                benchmark::RegisterBenchmark(
                    (std::string("certified/") + kind_names[k] + "/" + list[other].name).c_str(), certified_only,
                    list[other])->Args({k, length, ratio_bars})->Unit(benchmark::kMillisecond);
            }
            for (const bool baseline : {false, true}) {
                if (baseline && baseline_qtv() == nullptr) continue;
                benchmark::RegisterBenchmark((std::string(baseline ? "baseline/" : "kind/") + kind_names[k]).c_str(),
                                             by_kind, baseline)
                    ->Args({k, length, ratio_bars})->Unit(benchmark::kMillisecond)->Repetitions(ratio_repetitions);
            }
        }
    }
    // Long windows over long and shorter histories, against the baseline
    // where there is one: the certified window's tables within the memory
    // promise at 100,000 bars and length 5,000 as at 1,000,000.
    for (const std::int64_t bars : {1000000, 100000}) {
        for (const std::int64_t length : {100, 500, 1000, 5000}) {
            if (bars < 1000000 && length != 5000) continue;
            for (const bool baseline : {false, true}) {
                if (baseline && baseline_qtv() == nullptr) continue;
                benchmark::RegisterBenchmark(baseline ? "baseline/walk" : "kind/walk", by_kind, baseline)
                    ->Args({static_cast<std::int64_t>(kind::walk), length, bars})->Unit(benchmark::kMillisecond)
                    ->Repetitions(ratio_repetitions);
            }
        }
    }
#if defined(QTV_TOOL_PATH)
    benchmark::RegisterBenchmark("tool", tool)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!quick) benchmark::RegisterBenchmark("tool", tool)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    benchmark::RegisterBenchmark("first_stage", first_stage)->Args({14, ratio_bars})->Unit(benchmark::kMillisecond);
    for (const qtv::implementation& i : list) {
        for (const std::int64_t length : lengths) {
            benchmark::RegisterBenchmark((std::string("first_stage/") + i.name).c_str(), first_stage_planned, i)
                ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond);
            if (i.start_parallel != nullptr) {
                benchmark::RegisterBenchmark((std::string("first_stage_whole/") + i.name).c_str(), first_stage_whole, i)
                    ->Args({length, ratio_bars})->Unit(benchmark::kMillisecond);
            }
        }
    }
    for (const std::int64_t length : {14, 100}) {
        for (std::int64_t bars = 1000; bars <= (quick ? 1000000 : 10000000); bars *= 10) {
            benchmark::RegisterBenchmark("module", module)->Args({length, bars})->Unit(benchmark::kMicrosecond);
        }
    }
}

// Prints each run as usual and remembers the fastest repetition's time per
// call for the table.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // The name without its repetition count.
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const auto known = seconds_.find(name);
            if (known == seconds_.end() || seconds < known->second) seconds_[name] = seconds;
        }
    }

    void print_ratios() const {
        std::printf("\nSpeed-up over the literal algorithm, bar_count = %lld (same run, fastest of %d each):\n",
                    static_cast<long long>(ratio_bars), ratio_repetitions);
        std::printf("%-16s %10s %10s %10s %10s\n", "", "length 14", "length 100", "length 500", "length 1000");
        std::vector<std::string> rows = {"module"};
        for (const qtv::implementation& i : qtv_test::implementations()) rows.push_back(std::string("call/") + i.name);
        for (const std::string& row : rows) {
            std::printf("%-16s", row.c_str());
            for (const int length : {14, 100, 500, 1000}) {
                const std::string suffix = "/" + std::to_string(length) + "/" + std::to_string(ratio_bars);
                const auto reference = seconds_.find("reference" + suffix);
                const auto fast = seconds_.find(row + suffix);
                if (reference == seconds_.end() || fast == seconds_.end()) std::printf(" %10s", "-");
                else std::printf(" %9.0fx", reference->second / fast->second);
            }
            std::printf("\n");
        }
        std::printf("\nThe module by series kind, ns a bar (same run, fastest of %d each)%s:\n", ratio_repetitions,
                    baseline_qtv() != nullptr ? ", and the baseline module's time over this one's" : "");
        std::printf("%-10s %10s %10s %10s %10s %10s\n", "", "length 14", "length 100", "length 500", "length 1000",
                    "length 5000");
        for (const char* name : kind_names) {
            std::printf("%-10s", name);
            for (const int length : kind_lengths) {
                const std::string suffix = "/" + std::to_string(length) + "/" + std::to_string(ratio_bars);
                const auto found = [&](const std::string& prefix) {
                    for (int k = 0; k < 5; ++k) {
                        if (std::string(kind_names[k]) == name) {
                            const auto at = seconds_.find(prefix + name + "/" + std::to_string(k) + suffix);
                            return at == seconds_.end() ? -1.0 : at->second;
                        }
                    }
                    return -1.0;
                };
                const double mine = found("kind/"), theirs = found("baseline/");
                if (mine < 0) std::printf(" %10s", "-");
                else if (theirs < 0) std::printf(" %10.2f", mine * 1e9 / static_cast<double>(ratio_bars));
                else std::printf(" %5.2f %4.2fx", mine * 1e9 / static_cast<double>(ratio_bars), theirs / mine);
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    register_all(quick);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
