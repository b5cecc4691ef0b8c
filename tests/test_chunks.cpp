// Each implementation through the library's chunk layout, at chunk sizes
// and lane settings the dispatcher never picks, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "case_suites.h"
#include "dispatch/plan.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"

namespace {

using namespace qtv_test;

// Each implementation through the library's own chunk layout at chunk
// sizes the dispatcher never picks: runs of a few rows make many chunks, so
// that lane heads are carried across chunk after chunk, runs end inside a
// tile, and the next chunk's recurrence is completed by the window (where
// the implementation has such a window) over and over.
TEST_P(WindowCases, EveryImplementationAtManyChunkSizes) {
    const test_case c = GetParam();
    const std::vector<float> expected = run(qtv::reference, c);
    const series prices = make_series(c.k, c.bar_count + slack);
    for (const qtv::implementation& i : implementations()) {
        if (!runs_here(i)) continue;
        for (const std::int32_t run : {1, 2, 3, 8, 85, 1 << 20}) {
            if (run < 4 && c.bar_count > 12000) continue;  // tens of thousands of chunks
            for (const bool overlapped : {false, true}) {
                if (overlapped && i.window_smoothing == nullptr) continue;
                // The parallel lanes, where the implementation has them:
                // with no estimate and no warm-up (lanes start from 0.0 and
                // miss, so the repairs and the back-off run), a short one,
                // and the tuned one.
                struct lanes_setting {
                    bool parallel;
                    std::int32_t lookback, warmup;
                };
                std::vector<lanes_setting> settings = {{false, 0, 0}};
                if (i.start_parallel != nullptr) {
                    settings.push_back({true, 0, 0});
                    settings.push_back({true, 3, 1});
                    settings.push_back({true, 40 * c.length, 4 * c.length});
                }
                for (const lanes_setting& lanes : settings) {
                    qtv::plan p = qtv::laned_plan(i, c.length, run, overlapped,
                                                  lanes.parallel ? qtv::plan::pipeline_kind::parallel
                                                                 : qtv::plan::pipeline_kind::plain);
                    p.lookback = lanes.lookback;
                    p.warmup = lanes.warmup;
                    std::vector<float> actual = sentinel_filled(c.bar_count + slack);
                    qtv::carry_out(p, prices.high.data(), prices.low.data(), c.length, c.bar_count, actual.data());
                    std::string difference;
                    ASSERT_TRUE(same_bits(expected, actual, &difference))
                        << i.name << " run " << run << (overlapped ? " overlapped" : "")
                        << (lanes.parallel ? " parallel lanes, lookback " + std::to_string(lanes.lookback) +
                                                 ", warm-up " + std::to_string(lanes.warmup)
                                           : std::string())
                        << ": " << difference;
                }
            }
        }
    }
}

}  // namespace
