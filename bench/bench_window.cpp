// The window stage alone: each implementation's window kernel, and its
// certified window on each series kind, over a whole history laid out as
// one chunk.
#include <vector>

#include "bench.h"
#include "driver/chunk_layout.h"
#include "stages/certified.h"
#include "stages/stages.h"

namespace qtv_bench {
namespace {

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

}  // namespace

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

// The certified window alone on a series kind, the whole history laid out
// as one chunk; the share of outputs it left to the literal sum (or all of
// them, where it gave the chunk up).  Arguments: kind, length, bar_count.
void certified_only(benchmark::State& state, const qtv::implementation& i) {
    if (unsupported(state, i) || i.certified_window == nullptr) return;
    const auto length = static_cast<std::int32_t>(state.range(1));
    const auto bars = static_cast<std::int32_t>(state.range(2));
    history h = of_kind(static_cast<kind>(state.range(0)), bars);
    const one_chunk laid(i, h, length);
    std::vector<double> phases(qtv::phase_doubles(length)), suffixes(qtv::suffix_doubles(length, i.lanes));
    qtv::certified_tables window{};
    qtv::prepare_certified(laid.weights.data(), length, laid.sum, phases.data(), window);
    window.suffixes = suffixes.data();
    window.suffix_rows = length;
    std::int32_t undecided = 0;
    for (auto _ : state) {
        undecided = i.certified_window(laid.window(h), window);
        benchmark::ClobberMemory();
    }
    set_rate(state, bars);
    state.counters["open"] = undecided < 0 ? 1.0 : static_cast<double>(undecided) / laid.outputs;
}

}  // namespace qtv_bench
