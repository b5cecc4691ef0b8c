// The first stage alone: the recurrence bar after bar, as a call's plan
// runs it chunk after chunk, and the parallel lanes over a whole history.
#include <vector>

#include "bench.h"
#include "dispatch/plan.h"
#include "driver/chunk_layout.h"
#include "driver/compute.h"
#include "stages/stages.h"

namespace qtv_bench {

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

// The table route's first stage alone, as a segment's ring estimate runs
// it: state.range(1) columns side by side in C order (each the benchmark
// walk, the columns' prices shifted apart), every row of them from 0.0 to
// the last length rows' smoothed values.
void first_stage_table(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i) || i.first_stage_table == nullptr) return;
    const auto length = static_cast<std::int32_t>(state.range(0));
    const auto columns = static_cast<std::int32_t>(state.range(1));
    constexpr std::int32_t rows = 20000;
    const history h(rows);
    const auto width = static_cast<std::size_t>(columns);
    std::vector<float> high(std::size_t{rows} * width), low(high.size());
    for (std::size_t r = 0; r < std::size_t{rows}; ++r) {
        for (std::size_t k = 0; k < width; ++k) {
            high[r * width + k] = h.high[r] + static_cast<float>(k);
            low[r * width + k] = h.low[r] + static_cast<float>(k);
        }
    }
    std::vector<double> rings(width * static_cast<std::size_t>(length));
    for (auto _ : state) {
        if (!qtv::estimate_table_rings(i, high.data(), low.data(), columns, columns, length, 1, rows, rings.data())) {
            state.SkipWithError("the table route refused the columns");
            return;
        }
        benchmark::ClobberMemory();
    }
    set_rate(state, rows * columns);
}

}  // namespace qtv_bench
