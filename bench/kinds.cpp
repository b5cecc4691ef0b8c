// The series kinds of the table by kind: the sample's real moves, the
// walk, the zigzag, the sample tiled and flat stretches, from the shared
// generators.
#include <cstdio>
#include <vector>

#include "bench.h"

namespace qtv_bench {
namespace {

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

}  // namespace

history of_kind(kind k, std::int32_t bars) {
    history h(bars);
    std::vector<double> sample_high, sample_low;
    sample_bars(sample_high, sample_low);
    const std::size_t days = sample_high.size();
    if ((k == kind::real || k == kind::tiled) && days < 2) return h;
    switch (k) {
        case kind::real: {
            // The sample's days in random order: real moves and ranges,
            // never periodic.
            qtv_test::lcg64 random(99);
            double mid = 100.0;
            for (std::size_t i = 0; i < h.high.size(); ++i) {
                const std::size_t day = 1 + static_cast<std::size_t>(random.next() >> 33) % (days - 1);
                mid += 0.5 * ((sample_high[day] + sample_low[day]) - (sample_high[day - 1] + sample_low[day - 1]));
                const double half = 0.5 * (sample_high[day] - sample_low[day]);
                h.high[i] = static_cast<float>(mid + half);
                h.low[i] = static_cast<float>(mid - half);
            }
            break;
        }
        case kind::walk:
            break;
        case kind::zigzag:
            return history(qtv_test::make_series(qtv_test::kind::zigzag, bars));
        case kind::tiled: {
            qtv_test::series sample;
            for (std::size_t day = 0; day < days; ++day) {
                sample.high.push_back(static_cast<float>(sample_high[day]));
                sample.low.push_back(static_cast<float>(sample_low[day]));
            }
            return history(qtv_test::tiled(sample, bars));
        }
        case kind::flat:
            qtv_test::hold_prices(h, 20000, 10000);
            break;
    }
    return h;
}

}  // namespace qtv_bench
