#include "many.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"
#include "driver/compute.h"

namespace qtv_python {
namespace {

// The first output bar of a history of `bars` bars, as the module writes
// it: bar max(1, length) on where it writes any, else none.
std::int64_t first_written(std::int64_t bars, std::int32_t length) {
    if (bars < 2 || length >= bars) return bars;
    return length > 1 ? length : 1;
}

}  // namespace

void compute_many(const histories& h, const std::int32_t* lengths, std::int64_t length_count, float* output,
                  std::uint8_t* written, int threads) {
    const std::int64_t bars = h.bars();
    const std::int64_t items = h.count * length_count;
    // The implementation the dispatcher takes for large calls, asked of
    // the CPU once here instead of once a call: the bits are the same with
    // every implementation.
    const auto list = qtv::implementations();
    const qtv::implementation kernel = qtv::choose_implementation(list.data(), list.size(),
                                                                  std::numeric_limits<std::int64_t>::max());
    std::atomic<std::int64_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::int64_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) return;
            const std::int64_t g = item / h.count, k = item % h.count;
            const std::int64_t first = h.offsets[k];
            const auto count = static_cast<std::int32_t>(h.offsets[k + 1] - first);
            const std::int32_t length = lengths[g];
            float* out = output + g * bars + first;
            const std::int64_t from = first_written(count, length);
            std::fill(out, out + from, std::numeric_limits<float>::quiet_NaN());
            if (written != nullptr) {
                std::uint8_t* mask = written + g * bars + first;
                std::memset(mask, 0, static_cast<std::size_t>(from));
                std::memset(mask + from, 1, static_cast<std::size_t>(count - from));
            }
            qtv::compute_with(kernel, h.high + first, h.low + first, length, count, out);
        }
    };
    const std::int64_t helpers = std::min<std::int64_t>(threads, items) - 1;
    std::vector<std::thread> pool;
    for (std::int64_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
}

}  // namespace qtv_python
