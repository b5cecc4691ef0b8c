// The command-line tool end to end, as a child process: its time and its
// peak memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench.h"

namespace qtv_bench {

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

}  // namespace qtv_bench
