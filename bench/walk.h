// The benchmarks' random walk: the speed does not depend on the values.
#ifndef QTV_BENCH_WALK_H
#define QTV_BENCH_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qtv_bench {

struct history {
    std::vector<float> high, low, output;
    explicit history(std::int32_t bars) : high(static_cast<std::size_t>(bars)), low(high.size()), output(high.size()) {
        std::uint64_t state = 12345;
        double mid = 100.0;
        for (std::size_t i = 0; i < high.size(); ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            mid += (static_cast<double>(state >> 11) * 0x1p-53 - 0.5);
            high[i] = static_cast<float>(mid + 1.0);
            low[i] = static_cast<float>(mid - 1.0);
        }
    }
};

}  // namespace qtv_bench

#endif  // QTV_BENCH_WALK_H
