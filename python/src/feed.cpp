#include "feed.h"

#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "driver/compute.h"

namespace qtv_python {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The stream's own values are about 27 ns a bar through update, against
// about 1.3 ns a bar from the whole-history call (a Zen 5 core, length 14,
// 1,000,000 bars); below this many bars a thread of its own for the state
// costs more than it saves.
constexpr std::int64_t bars_for_a_thread = std::int64_t{1} << 16;

// Below this length the state's pass over a history takes longer than the
// whole-history call (its recurrence runs bar after bar, where the call runs
// lanes of it in parallel; 1.40x at length 14, 0.97x at 28, 0.72x at 47 over
// 1,000,000 bars on a Zen 5 core): the longer pass runs on the calling
// thread at once, the shorter one on the thread started, whose start it
// then hides.
constexpr std::int32_t state_pass_longer_below = 26;

// A quiet NaN the computation never produces (its NaNs come from arithmetic,
// not from the prices), left in the newest bar's place to see whether the
// whole-history call wrote: it writes nothing where its scratch block could
// not be allocated.
float unwritten() {
    const std::uint32_t bits = 0x7FE5A5A5u;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool still_unwritten(float value) {
    const float mark = unwritten();
    return std::memcmp(&value, &mark, sizeof value) == 0;
}

void by_updates(qtv::stream& feed, const float* high, const float* low, std::int64_t bars, float* output) {
    for (std::int64_t i = 0; i < bars; ++i) {
        float value = 0.0f;
        output[i] = feed.update(high[i], low[i], value) ? value : nan;
    }
}

// The whole-history call's values of a history from its first bar: NaN
// before the first bar it writes.  False where it wrote nothing.
bool computed(std::int32_t length, const float* high, const float* low, std::int64_t bars, float* output) {
    const std::int64_t first = length < bars ? (length > 1 ? length : 1) : bars;
    for (std::int64_t i = 0; i < first; ++i) output[i] = nan;
    output[bars - 1] = unwritten();
    qtv::compute(high, low, length, static_cast<std::int32_t>(bars), output);
    if (first < bars && still_unwritten(output[bars - 1])) return false;
    if (first == bars) output[bars - 1] = nan;
    return true;
}

}  // namespace

bool extend(qtv::stream& feed, const float* high, const float* low, std::int64_t bars, float* output) {
    if (!feed.ready()) return false;
    const std::int32_t length = feed.length();
    if (feed.bars() != 0 || bars < 2 || bars > std::numeric_limits<std::int32_t>::max()) {
        by_updates(feed, high, low, bars, output);
        return true;
    }
    // A new feed: its values are the whole history's, and its state the one
    // made from the history, each one pass; they share nothing but the
    // prices they read, so a large history runs them on two threads.
    qtv::stream* started = nullptr;
    bool written = false;
    const auto values = [&] { written = computed(length, high, low, bars, output); };
    const auto start = [&] { started = new (std::nothrow) qtv::stream(length, high, low, bars); };
    bool threaded = false;
    if (bars >= bars_for_a_thread) {
        const bool state_longer = length < state_pass_longer_below;
        try {
            std::thread worker(state_longer ? std::function<void()>(values) : std::function<void()>(start));
            threaded = true;
            if (state_longer) start(); else values();
            worker.join();
        } catch (const std::system_error&) {
            // No thread to be had: both in turn, below.
        }
    }
    if (!threaded) {
        start();
        values();
    }
    if (!written || started == nullptr || !started->ready()) {
        // Memory for one pass or the other could not be had: updates need
        // none.
        delete started;
        by_updates(feed, high, low, bars, output);
        return true;
    }
    // The feed becomes the one made from the history; a copy that cannot
    // allocate leaves it a new feed again.
    feed.~stream();
    new (&feed) qtv::stream(*started);
    delete started;
    if (feed.ready()) return true;
    feed.~stream();
    new (&feed) qtv::stream(length);
    return false;
}

}  // namespace qtv_python
