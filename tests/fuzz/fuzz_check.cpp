#include "fuzz_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "certified_check.h"
#include "dispatch/plan.h"
#include "driver/compute.h"
#include "implementations.h"
#include "reference/reference.h"

namespace qtv_fuzz {
namespace {

constexpr std::size_t max_bars = 1024;
// Long enough for every kernel to go through several chunks with two chunk
// buffers; the decoded bars decide where the last chunk ends.
constexpr std::size_t long_history = 9000;
constexpr std::int64_t long_lengths = 20;
constexpr std::int64_t long_windows = 150;
constexpr std::size_t slack = 4;  // elements past bar_count that must not change

struct arguments {
    std::int32_t length = 0;
    std::int32_t bar_count = 0;
    int sharing = 0;  // 0 separate, 1 output over high, 2 over low
    int lanes_setting = 0;  // the parallel lanes' chunk size and estimate, from the length's high bits
    std::vector<float> high, low;  // at least max(bar_count, 0) + slack each
};

arguments decode(const std::uint8_t* data, std::size_t size) {
    arguments a;
    std::uint32_t raw_length = 0;
    std::uint8_t mode = 0;
    if (size >= 4) std::memcpy(&raw_length, data, 4);
    if (size >= 5) mode = data[4];
    const std::size_t payload = size > 5 ? size - 5 : 0;
    const std::size_t decoded = std::min(payload / 8, max_bars);
    const bool repeated = (mode & 0xE0) == 0xE0 && decoded > 0;
    const std::size_t bars = repeated ? long_history + decoded * 13 % 4096 : decoded;
    a.high.resize(bars + slack);
    a.low.resize(bars + slack);
    for (std::size_t i = 0; i < bars + slack; ++i) {
        // Past the bars, fixed prices fill the slack.
        std::uint32_t h = 0x42C80000u, l = 0x42C60000u;
        if (i < bars) {
            const std::size_t bar = i % decoded;
            std::memcpy(&h, data + 5 + 8 * bar, 4);
            std::memcpy(&l, data + 5 + 8 * bar + 4, 4);
        }
        std::memcpy(&a.high[i], &h, 4);
        std::memcpy(&a.low[i], &l, 4);
    }
    a.sharing = mode & 3;
    if (a.sharing == 3) a.sharing = 0;
    switch ((mode >> 3) & 3) {
        case 0: a.bar_count = static_cast<std::int32_t>(bars); break;
        case 1: a.bar_count = 0; break;
        case 2: a.bar_count = bars > 0 ? 1 : 0; break;
        default: a.bar_count = -static_cast<std::int32_t>(bars); break;
    }
    std::int32_t length;
    std::memcpy(&length, &raw_length, 4);
    if ((mode & 4) == 0) {
        // Repeated histories take short lengths, or long ones where bit 19
        // of the length word is set.
        const std::int64_t long_span = (raw_length >> 19) & 1 ? long_windows : long_lengths;
        const std::int64_t span = repeated ? long_span : std::int64_t{std::max(a.bar_count, 0)} + 3;
        length = static_cast<std::int32_t>(static_cast<std::int64_t>(raw_length % static_cast<std::uint64_t>(span)) - 1);
    }
    a.length = length;
    a.lanes_setting = static_cast<int>((raw_length >> 16) & 7);
    return a;
}

// The parallel lanes at a chunk size and an estimate the plans would not
// choose: runs of 84 to 1,008 rows, estimates of nothing (every lane
// repaired), a few bars, or the tuned one.
qtv::plan parallel_plan(const qtv::implementation& i, std::int32_t length, int setting) {
    const std::int32_t runs[] = {84, 168, 420, 1008};
    qtv::plan p = qtv::laned_plan(i, length, runs[setting & 3], (setting & 4) != 0, qtv::plan::pipeline_kind::parallel);
    p.lookback = (setting & 1) != 0 ? 40 * length : setting == 2 ? 3 : 0;
    p.warmup = (setting & 1) != 0 ? 4 * length : setting == 2 ? 1 : 0;
    return p;
}

// Runs one implementation on fresh copies; returns the array it wrote into
// (output, or the prices it shares storage with).
template <class Call>
std::vector<float> run(const arguments& a, Call call) {
    std::vector<float> high = a.high, low = a.low;
    std::vector<float> output(high.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        const std::uint32_t sentinel = 0x7FE00000u | static_cast<std::uint32_t>(i);
        std::memcpy(&output[i], &sentinel, 4);
    }
    float* target = a.sharing == 1 ? high.data() : a.sharing == 2 ? low.data() : output.data();
    call(high.data(), low.data(), a.length, a.bar_count, target);
    return a.sharing == 1 ? high : a.sharing == 2 ? low : output;
}

bool same_bits(const std::vector<float>& x, const std::vector<float>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

}  // namespace

std::string check(const std::uint8_t* data, std::size_t size, QTV_function module) {
    const arguments a = decode(data, size);
    const std::vector<float> expected = run(a, qtv::reference);

    // Nothing past bar_count, and nothing before the first output bar.
    const std::size_t count = static_cast<std::size_t>(std::max(a.bar_count, 0));
    const std::vector<float> untouched = run(a, [](const float*, const float*, std::int32_t, std::int32_t, float*) {});
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const bool may_write = a.bar_count >= 2 && a.length < a.bar_count && i < count &&
                               static_cast<std::int64_t>(i) >= std::max<std::int64_t>(a.length, 1);
        if (!may_write && std::memcmp(&expected[i], &untouched[i], 4) != 0) return "reference wrote element " + std::to_string(i);
    }

    struct candidate {
        const char* name;
        std::vector<float> result;
    };
    std::vector<candidate> candidates;
    candidates.push_back({"compute", run(a, qtv::compute)});
    candidates.push_back({"module", run(a, module)});
    for (const qtv::implementation& i : qtv_test::implementations()) {
        if (!qtv_test::runs_here(i)) continue;
        candidates.push_back({i.name, run(a, [&i](const float* h, const float* l, std::int32_t n, std::int32_t c, float* o) {
                                  qtv::compute_with(i, h, l, n, c, o);
                              })});
        const bool laned_call = a.sharing == 0 && a.length >= 1 && a.length < a.bar_count;
        if (i.start_parallel != nullptr && laned_call) {
            const qtv::plan p = parallel_plan(i, a.length, a.lanes_setting);
            candidates.push_back({"parallel lanes", run(a, [&p](const float* h, const float* l, std::int32_t n, std::int32_t c,
                                                                float* o) { qtv::carry_out(p, h, l, n, c, o); })});
        }
        if (i.certified_window != nullptr && laned_call) {
            // The certified window at any length, and its invariant on
            // every output.
            const std::int32_t runs[] = {85, 1 << 20};
            const qtv::plan p =
                qtv::laned_plan(i, a.length, runs[a.lanes_setting & 1], false, qtv::plan::pipeline_kind::certified);
            candidates.push_back({"certified window", run(a, [&p](const float* h, const float* l, std::int32_t n,
                                                                  std::int32_t c, float* o) { qtv::carry_out(p, h, l, n, c, o); })});
            const qtv_test::certified_check bound =
                qtv_test::check_certified_bound(a.high.data(), a.low.data(), a.length, a.bar_count);
            if (!bound.violation.empty()) return "certified bound: " + bound.violation;
        }
    }
    for (const candidate& c : candidates) {
        if (!same_bits(expected, c.result)) {
            return std::string(c.name) + " differs from the reference (length " + std::to_string(a.length) +
                   ", bar_count " + std::to_string(a.bar_count) + ", sharing " + std::to_string(a.sharing) + ")";
        }
    }
    return "";
}

}  // namespace qtv_fuzz
