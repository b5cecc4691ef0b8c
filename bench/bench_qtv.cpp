// Speed of the module against the literal reference, and of each window
// kernel, in bars per second.  After the runs a table gives each case's
// speed-up over the literal algorithm measured in the same run.  Each
// area's benchmarks stand in a file of their own (bench_call.cpp,
// bench_window.cpp, bench_first_stage.cpp, bench_tool.cpp); this one
// registers them all, in the order the tables read them.
//
//   qtv_bench [--quick] [Google Benchmark flags]
//
// --quick skips the 10,000,000-bar sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench.h"
#include "implementations.h"

namespace {

using namespace qtv_bench;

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
                if (list[other].certified_window == nullptr) continue;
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
            if (i.first_stage_table != nullptr) {
                benchmark::RegisterBenchmark((std::string("first_stage_table/") + i.name).c_str(), first_stage_table, i)
                    ->Args({length, 200})->Unit(benchmark::kMillisecond);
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
