#include "many.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "dispatch/dispatch.h"
#include "driver/compute.h"
#include "segments.h"

namespace qtv_python {

qtv::implementation large_call_implementation() {
    const auto list = qtv::implementations();
    return qtv::choose_implementation(list.data(), list.size(), std::numeric_limits<std::int64_t>::max());
}

std::int64_t first_written(std::int64_t bars, std::int32_t length) {
    // For 10 bars, length 3 gives 3 and length 0 gives 1; length 10 gives 10, no bar at all. The
    // result never exceeds bars, so the fills that rely on it stay within the history.
    if (bars < 2 || length >= bars) return bars;
    return length > 1 ? length : 1;
}

void mark(float* out, std::uint8_t* written, std::int64_t begin, std::int64_t end, std::int64_t from, bool fill) {
    const std::int64_t unwritten_end = std::min(end, from);
    if (fill && begin < unwritten_end) std::fill(out + begin, out + unwritten_end, std::numeric_limits<float>::quiet_NaN());
    if (written == nullptr) return;
    if (begin < unwritten_end) std::memset(written + begin, 0, static_cast<std::size_t>(unwritten_end - begin));
    const std::int64_t written_begin = std::max(begin, from);
    if (written_begin < end) std::memset(written + written_begin, 1, static_cast<std::size_t>(end - written_begin));
}

namespace {

// A piece of the work: one (history, length) item whole (segment < 0) or
// one segment of it.
struct task {
    std::int64_t item;
    std::int64_t segment;
    std::int64_t cut;  // its segmented_history, where segment >= 0
};

}  // namespace

std::int64_t compute_many(const histories& h, const std::int32_t* lengths, std::int64_t length_count, float* output,
                          std::uint8_t* written, int threads, bool fill, const segment_tuning& tuning) {
    const std::int64_t bars = h.bars();
    const std::int64_t items = h.count * length_count;
    const qtv::implementation implementation = large_call_implementation();
    const auto bars_of = [&](std::int64_t k) { return h.offsets[k + 1] - h.offsets[k]; };

    // Items longer than their share of the work (the whole call's over its
    // threads) are cut into segments, so that threads which would idle
    // take parts of them (segments.h); their segments go first, the
    // longest pieces of the work.
    const std::int64_t share = (bars * length_count + threads - 1) / threads;
    std::vector<segmented_history> cuts;
    std::vector<std::int64_t> cut_items;
    std::vector<task> tasks;
    std::vector<std::uint8_t> history_cut(static_cast<std::size_t>(h.count), 0);
    for (std::int64_t item = 0; item < items; ++item) {
        const std::int64_t k = item % h.count;
        const std::int64_t count = segments_for(bars_of(k), lengths[item / h.count], share, tuning);
        if (count < 2) continue;
        cuts.emplace_back(static_cast<std::int32_t>(bars_of(k)), lengths[item / h.count], count, tuning);
        cut_items.push_back(item);
        history_cut[static_cast<std::size_t>(k)] = 1;
        for (std::int64_t s = 0; s < cuts.back().segments(); ++s)
            tasks.push_back({item, s, static_cast<std::int64_t>(cuts.size()) - 1});
    }
    for (std::int64_t item = 0; item < items; ++item) {
        if (cut_items.empty() || !std::binary_search(cut_items.begin(), cut_items.end(), item))
            tasks.push_back({item, -1, -1});
    }

    // A cut history's rows gathered once, a piece at a time on every
    // thread, before any segment reads them: a segment reads the bars of
    // the one before it too.
    std::vector<std::vector<float>> cut_high(static_cast<std::size_t>(h.count)), cut_low(cut_high.size());
    if (h.rows != nullptr && !cuts.empty()) {
        constexpr std::int64_t piece = std::int64_t{1} << 16;
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
        for (std::int64_t k = 0; k < h.count; ++k) {
            if (!history_cut[static_cast<std::size_t>(k)]) continue;
            cut_high[static_cast<std::size_t>(k)].resize(static_cast<std::size_t>(bars_of(k)));
            cut_low[static_cast<std::size_t>(k)].resize(static_cast<std::size_t>(bars_of(k)));
            for (std::int64_t from = 0; from < bars_of(k); from += piece) pieces.emplace_back(k, from);
        }
        std::atomic<std::size_t> next_piece{0};
        on_threads(std::min<std::int64_t>(threads, static_cast<std::int64_t>(pieces.size())), [&](std::int64_t) {
            for (std::size_t p; (p = next_piece.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
                const std::int64_t k = pieces[p].first, from = pieces[p].second;
                const std::int64_t to = std::min(from + piece, bars_of(k));
                const std::int64_t* rows = h.rows + h.offsets[k];
                float* high = cut_high[static_cast<std::size_t>(k)].data();
                float* low = cut_low[static_cast<std::size_t>(k)].data();
                for (std::int64_t i = from; i < to; ++i) high[i] = h.high[rows[i]], low[i] = h.low[rows[i]];
            }
        });
    }

    std::atomic<std::size_t> next{0};
    const auto work = [&](std::int64_t) {
        // A history's rows gathered: each thread's own.
        std::vector<float> gathered_high, gathered_low;
        for (std::size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
            const task& piece = tasks[t];
            const std::int64_t g = piece.item / h.count, k = piece.item % h.count;
            const std::int64_t first = h.offsets[k];
            const std::int64_t count = bars_of(k);
            const std::int32_t length = lengths[g];
            const std::int64_t from = first_written(count, length);
            const float* high = h.high + first;
            const float* low = h.low + first;
            if (h.rows != nullptr && history_cut[static_cast<std::size_t>(k)]) {
                high = cut_high[static_cast<std::size_t>(k)].data();
                low = cut_low[static_cast<std::size_t>(k)].data();
            } else if (h.rows != nullptr) {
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
                high = gathered_high.data(), low = gathered_low.data();
            }
            float* out = output + g * bars + first;
            std::uint8_t* mask = written != nullptr ? written + g * bars + first : nullptr;
            if (piece.segment < 0) {
                mark(out, mask, 0, count, from, fill);
                computed(qtv::compute_with(implementation, high, low, length, static_cast<std::int32_t>(count), out));
            } else {
                segmented_history& cut = cuts[static_cast<std::size_t>(piece.cut)];
                mark(out, mask, cut.begin(piece.segment), cut.begin(piece.segment + 1), from, fill);
                cut.compute(piece.segment, implementation, high, low, out);
            }
        }
    };
    on_threads(std::min<std::int64_t>(threads, static_cast<std::int64_t>(tasks.size())), work);

    // Each cut item's segments checked in order and repaired; the items at
    // once.
    std::atomic<std::size_t> next_cut{0};
    std::atomic<std::int64_t> again{0};
    on_threads(std::min<std::int64_t>(threads, static_cast<std::int64_t>(cuts.size())), [&](std::int64_t) {
        for (std::size_t c; (c = next_cut.fetch_add(1, std::memory_order_relaxed)) < cuts.size();) {
            const std::int64_t item = cut_items[c];
            const std::int64_t g = item / h.count, k = item % h.count;
            const bool gathered = h.rows != nullptr;
            const float* high = gathered ? cut_high[static_cast<std::size_t>(k)].data() : h.high + h.offsets[k];
            const float* low = gathered ? cut_low[static_cast<std::size_t>(k)].data() : h.low + h.offsets[k];
            again += cuts[c].repair(implementation, high, low, output + g * bars + h.offsets[k]);
        }
    });
    if (h.rows == nullptr) return again;
    // Each value to its row's place, one pass a length: threads writing
    // interleaved rows (the panel layout) would share every cache line.
    std::vector<float> values(static_cast<std::size_t>(bars));
    std::vector<std::uint8_t> marks(written != nullptr ? static_cast<std::size_t>(bars) : 0);
    for (std::int64_t g = 0; g < length_count; ++g) {
        float* out = output + g * bars;
        std::copy(out, out + bars, values.begin());
        for (std::int64_t i = 0; i < bars; ++i) out[h.rows[i]] = values[static_cast<std::size_t>(i)];
        if (written != nullptr) {
            std::uint8_t* mask = written + g * bars;
            std::copy(mask, mask + bars, marks.begin());
            for (std::int64_t i = 0; i < bars; ++i) mask[h.rows[i]] = marks[static_cast<std::size_t>(i)];
        }
    }
    return again;
}

}  // namespace qtv_python
