/*
 * Computes many histories at many lengths by drawing numbered work items from one shared atomic
 * counter. Each worker turns an item into a length and a history, marks the bars without a value
 * and has the rest computed into that pair's own slice of the output, so workers need no lock.
 * Where the histories are given through row indices, prices are gathered before the computation,
 * and results are scattered to their rows by the calling thread after the join.
 */
#include "many.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "dispatch/dispatch.h"
#include "driver/compute.h"

namespace qtv_python {

qtv::implementation large_call_kernel() {
    const auto list = qtv::implementations();
    return qtv::choose_implementation(list.data(), list.size(), std::numeric_limits<std::int64_t>::max());
}

std::int64_t first_written(std::int64_t bars, std::int32_t length) {
    // For 10 bars, length 3 gives 3 and length 0 gives 1; length 10 gives 10, no bar at all. The
    // result never exceeds bars, so the fills that rely on it stay within the history.
    if (bars < 2 || length >= bars) return bars;
    return length > 1 ? length : 1;
}

void compute_many(const histories& h, const std::int32_t* lengths, std::int64_t length_count, float* output,
                  std::uint8_t* written, int threads) {
    const std::int64_t bars = h.bars();
    const std::int64_t items = h.count * length_count;
    const qtv::implementation kernel = large_call_kernel();
    std::atomic<std::int64_t> next{0};
    const auto work = [&](std::int64_t) {
        // A history's rows gathered: each thread's own.
        std::vector<float> gathered_high, gathered_low;
        for (;;) {
            // Relaxed order is enough: the counter only hands out distinct numbers, and the join
            // publishes the results.
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) return;
            // With 3 histories, item 4 is length 1, history 1. Without histories items is 0, so
            // this division is not reached.
            const std::int64_t g = item / h.count, k = item % h.count;
            const std::int64_t first = h.offsets[k];
            const auto count = static_cast<std::int32_t>(h.offsets[k + 1] - first);
            const std::int32_t length = lengths[g];
            const std::int64_t from = first_written(count, length);
            if (h.rows != nullptr) {
                // The history's rows gathered (reads may share cache lines
                // between threads; writes do not): its output goes where
                // an ordered history's would, and is put in the rows'
                // places once all are done.
                const std::int64_t* rows = h.rows + first;
                const auto size = static_cast<std::size_t>(count);
                gathered_high.resize(size), gathered_low.resize(size);
                for (std::size_t i = 0; i < size; ++i) {
                    gathered_high[i] = h.high[rows[i]];
                    gathered_low[i] = h.low[rows[i]];
                }
            }
            const float* high = h.rows != nullptr ? gathered_high.data() : h.high + first;
            const float* low = h.rows != nullptr ? gathered_low.data() : h.low + first;
            float* out = output + g * bars + first;
            std::fill(out, out + from, std::numeric_limits<float>::quiet_NaN());
            if (written != nullptr) {
                std::uint8_t* mask = written + g * bars + first;
                std::memset(mask, 0, static_cast<std::size_t>(from));
                std::memset(mask + from, 1, static_cast<std::size_t>(count - from));
            }
            qtv::compute_with(kernel, high, low, length, count, out);
        }
    };
    // With no items, or threads below 1, the calling thread still runs work once.
    on_threads(std::min<std::int64_t>(threads, items), work);
    if (h.rows == nullptr) return;
    // Each value to its row's place, one pass a length: threads writing
    // interleaved rows (the panel layout) would share every cache line.
    std::vector<float> values(static_cast<std::size_t>(bars));
    std::vector<std::uint8_t> marks(written != nullptr ? static_cast<std::size_t>(bars) : 0);
    for (std::int64_t g = 0; g < length_count; ++g) {
        float* out = output + g * bars;
        // The copy keeps values not yet moved from being overwritten: with rows {0, 2, 1}, value 1
        // lands on place 2 before value 2 is read.
        std::copy(out, out + bars, values.begin());
        for (std::int64_t i = 0; i < bars; ++i) out[h.rows[i]] = values[static_cast<std::size_t>(i)];
        if (written != nullptr) {
            std::uint8_t* mask = written + g * bars;
            std::copy(mask, mask + bars, marks.begin());
            for (std::int64_t i = 0; i < bars; ++i) mask[h.rows[i]] = marks[static_cast<std::size_t>(i)];
        }
    }
}

}  // namespace qtv_python
