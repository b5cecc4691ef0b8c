// A history to call on: the prices of a series and an output array of its
// size, over the benchmarks' random walk unless made from another series.
#ifndef QTV_BENCH_HISTORY_H
#define QTV_BENCH_HISTORY_H

#include <cstdint>
#include <utility>
#include <vector>

#include "series.h"

namespace qtv_bench {

struct history : qtv_test::series {
    std::vector<float> output;
    explicit history(qtv_test::series prices) : series(std::move(prices)), output(high.size()) {}
    explicit history(std::int32_t bars) : history(qtv_test::benchmark_walk(bars)) {}
};

}  // namespace qtv_bench

#endif  // QTV_BENCH_HISTORY_H
