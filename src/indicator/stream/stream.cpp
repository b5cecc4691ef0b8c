#include "stream/stream.h"

#include <cmath>
#include <cstring>
#include <new>

#include "driver/fp_environment.h"
#include "stages/stages.h"
#include "tuning.h"

#ifndef QTV_VERSION
#define QTV_VERSION "unknown"
#endif

namespace qtv {
namespace {

// What the saved state names its build by: the version and the
// processor's kind (the state holds doubles as this processor stores them).
#if defined(__x86_64__) || defined(_M_X64)
constexpr char build_name[] = "qtv " QTV_VERSION " x86_64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr char build_name[] = "qtv " QTV_VERSION " x86";
#elif defined(__aarch64__)
constexpr char build_name[] = "qtv " QTV_VERSION " aarch64";
#else
constexpr char build_name[] = "qtv " QTV_VERSION " other";
#endif
constexpr char magic[8] = {'Q', 'T', 'V', 'S', 'T', 'A', 'T', 'E'};
constexpr std::uint32_t format_version = 1;
constexpr std::size_t build_field = 32;
static_assert(sizeof build_name <= build_field, "the build's name fits its field");

// A checksum of the state's bytes: four lanes of multiply and rotate over
// 8-byte words, so that it runs near memory speed.
std::uint64_t checksum(const unsigned char* bytes, std::size_t size) {
    constexpr std::uint64_t prime = 0x9E3779B185EBCA87ull;
    std::uint64_t lanes[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, size};
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (int k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at + 8 * k, 8);
            lanes[k] = ((lanes[k] ^ word) * prime);
            lanes[k] = (lanes[k] << 31) | (lanes[k] >> 33);
        }
    }
    std::uint64_t h = lanes[0] ^ (lanes[1] * 3) ^ (lanes[2] * 5) ^ (lanes[3] * 7);
    for (; at < size; ++at) h = (h ^ bytes[at]) * prime;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

// Writes and reads fields in order.
struct writer {
    unsigned char* at;
    template <class T>
    void put(const T& value) {
        std::memcpy(at, &value, sizeof value);
        at += sizeof value;
    }
    void put(const double* values, std::size_t count) {
        std::memcpy(at, values, count * sizeof(double));
        at += count * sizeof(double);
    }
};
struct reader {
    const unsigned char* at;
    template <class T>
    T get() {
        T value;
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    void get(double* values, std::size_t count) {
        std::memcpy(values, at, count * sizeof(double));
        at += count * sizeof(double);
    }
};

constexpr std::size_t header_size = sizeof magic + sizeof format_version + build_field + sizeof(std::int32_t);

// The numbers of the bound a state carries (certified_window's values).
constexpr std::size_t bound_doubles = 9;

}  // namespace

// Doubles of the block for a length: weights, the ring (twice), and where
// the window is certified its phases and one block's suffix sums.
static std::size_t doubles_for(std::int32_t length, bool certified) {
    const auto n = static_cast<std::size_t>(length);
    return 3 * n + (certified ? 2 * (2 * n + 1) + 4 * (n + 1) : 0);
}

void stream::allocate() {
    if (length_ < 1) {
        ready_ = true;
        return;
    }
    block_doubles_ = doubles_for(length_, certified_);
    // Zeros, so that a state holds nothing left from before.
    block_.reset(new (std::nothrow) double[block_doubles_]());
    if (block_ == nullptr) return;
    const auto n = static_cast<std::size_t>(length_);
    weights_ = block_.get();
    recent_ = weights_ + n;
    if (certified_) {
        phases_ = recent_ + 2 * n;
        suffixes_ = phases_ + 2 * (2 * n + 1);
    }
    ready_ = true;
}

stream::stream(std::int32_t length) : stream(length, true) {}

stream::stream(std::int32_t length, bool tables)
    : length_(length), certified_(length >= tuning::stream_certified_shortest_length),
      factor_(1.0 / static_cast<double>(length)) {
    allocate();
    if (!ready_ || length_ < 1) return;
    const default_fp_environment environment;
    hann_weights(length_, weights_);
    weight_sum_ = weight_sum(weights_, length_);
    bound_.phases = phases_;
    bound_.suffixes = suffixes_;
    if (tables) prepare_tables();
}

void stream::prepare_tables() {
    if (!certified_) return;
    // The certified window's phases and bound; its scratch is not used
    // (the suffix sums here are one lane's, four doubles a row).
    double* scratch = new (std::nothrow) double[certified_doubles(length_, 1)];
    if (scratch == nullptr) {
        ready_ = false;
        return;
    }
    const default_fp_environment environment;
    prepare_certified(weights_, length_, weight_sum_, scratch, bound_);
    std::memcpy(phases_, scratch, 2 * (2 * static_cast<std::size_t>(length_) + 1) * sizeof(double));
    delete[] scratch;
    bound_.phases = phases_;
    bound_.suffixes = suffixes_;
}

stream::stream(const stream& other)
    : length_(other.length_), certified_(other.certified_), factor_(other.factor_), weight_sum_(other.weight_sum_),
      bound_(other.bound_), bars_(other.bars_), high_(other.high_), low_(other.low_), high_before_(other.high_before_),
      low_before_(other.low_before_), smoothed_(other.smoothed_), smoothed_before_(other.smoothed_before_),
      prefix_(other.prefix_), prefix_before_(other.prefix_before_), suffixes_ready_(other.suffixes_ready_) {
    if (!other.ready_) return;
    allocate();
    if (!ready_ || length_ < 1) return;
    std::memcpy(block_.get(), other.block_.get(), block_doubles_ * sizeof(double));
    bound_.phases = phases_;
    bound_.suffixes = suffixes_;
}

double* stream::ring_at(std::int64_t bar) const {
    return recent_ + static_cast<std::size_t>((bar - 1) % length_);
}

void stream::reset() {
    if (length_ > 0 && block_ != nullptr) {
        // The ring and the suffix sums as a new stream's.
        std::memset(recent_, 0, 2 * static_cast<std::size_t>(length_) * sizeof(double));
        if (certified_) std::memset(suffixes_, 0, 4 * (static_cast<std::size_t>(length_) + 1) * sizeof(double));
    }
    bars_ = 0;
    high_ = low_ = high_before_ = low_before_ = 0.0f;
    smoothed_ = smoothed_before_ = 0.0;
    prefix_ = prefix_before_ = sums{};
    suffixes_ready_ = false;
}

// One row added to running sums, as the certified kernel adds it: the
// phase of the row's place in its block.
static inline void add_row(double* sum, double s, const double* phases, std::size_t row) {
    sum[0] = sum[0] + s;
    sum[1] = sum[1] + std::fabs(s);
    sum[2] = sum[2] + phases[2 * row] * s;
    sum[3] = sum[3] + (-phases[2 * row + 1]) * s;
}

void stream::close_block(const double* rows) {
    // The block just complete, its row t at rows[t]: its suffix sums from
    // every row to its end, backwards, as the certified kernel forms the
    // block before's.  Row length holds none.
    const auto n = static_cast<std::size_t>(length_);
    double suffix[4] = {0.0, 0.0, 0.0, 0.0};
    std::memcpy(suffixes_ + 4 * n, suffix, sizeof suffix);
    for (std::size_t t = n; t-- > 0;) {
        add_row(suffix, rows[t], phases_, t);
        std::memcpy(suffixes_ + 4 * t, suffix, sizeof suffix);
    }
    suffixes_ready_ = true;
}

void stream::take(float high, float low) {
    // The first stage for the newest bar, from the bar before: the whole
    // history's arithmetic over a history of two bars.
    high_ = high;
    low_ = low;
    const float highs[2] = {high_before_, high_}, lows[2] = {low_before_, low_};
    smoothed_ = smooth_movement(highs, lows, factor_, smoothed_before_, 1, 2, &smoothed_, 1);
    const std::int64_t bar = bars_ - 1;
    double* slot = ring_at(bar);
    slot[0] = smoothed_;
    slot[length_] = smoothed_;
    if (certified_) {
        const auto row = static_cast<std::size_t>((bar - 1) % length_);
        double sum[4] = {prefix_before_.plain, prefix_before_.absolute, prefix_before_.re, prefix_before_.im};
        add_row(sum, smoothed_, phases_, row);
        prefix_ = {sum[0], sum[1], sum[2], sum[3]};
    }
}

bool stream::without_window(float high, float low, float& value, bool& written) {
    if (bars_ > 1 && length_ >= 1) return false;
    high_ = high;
    low_ = low;
    // Bar 0 has no value; with no taps the weight sum stays 0.0 and every
    // bar after it keeps the initial value (the smoothed series cannot
    // reach it).
    written = bars_ > 1;
    if (written) value = 0.0f;
    return true;
}

bool stream::update(float high, float low, float& value) {
    if (!ready_) return false;
    const std::int64_t bar = bars_++;
    high_before_ = high_;
    low_before_ = low_;
    bool written;
    if (without_window(high, low, value, written)) return written;
    const default_arithmetic_environment environment;
    smoothed_before_ = smoothed_;
    if (certified_) {
        // A new block: the one before is complete, its row t at the
        // ring's slot t.
        const bool block_starts = (bar - 1) % length_ == 0;
        if (block_starts && bar > 1) close_block(recent_);
        prefix_before_ = block_starts ? sums{} : prefix_;
    }
    take(high, low);
    return window(value);
}

bool stream::revise(float high, float low, float& value) {
    if (!ready_ || bars_ == 0) return false;
    bool written;
    if (without_window(high, low, value, written)) return written;
    const default_arithmetic_environment environment;
    take(high, low);
    return window(value);
}

bool stream::window(float& value) const {
    const std::int64_t bar = bars_ - 1;
    if (bar < length_) return false;
    const double* newest = ring_at(bar) + length_;
    if (certified_) {
        // As the certified kernel decides an output (kernels/
        // certified_window.h), for one lane: the prefix of this block and
        // the suffix of the block before, the bound of
        // stages/certified.cpp, the quotient's interval.
        const auto t = static_cast<std::size_t>((bar - 1) % length_);
        const auto n = static_cast<std::size_t>(length_);
        double suffix[4] = {0.0, 0.0, 0.0, 0.0};
        if (suffixes_ready_ && (bar - 1) / length_ > 0) std::memcpy(suffix, suffixes_ + 4 * (t + 1), sizeof suffix);
        const double plain = prefix_.plain + suffix[0];
        const double sigma = prefix_.absolute + suffix[1];
        const double* p1 = phases_ + 2 * (t + 1);
        const double* p2 = phases_ + 2 * (t + 1 + n);
        const double first = p1[0] * prefix_.re - p1[1] * prefix_.im;
        const double second = p2[0] * suffix[2] - p2[1] * suffix[3];
        const double approximation = plain - (first + second);
        const double bound = (bound_.literal + bound_.weights + bound_.fast) * sigma + bound_.absolute;
        const double quotient = approximation * bound_.reciprocal;
        const double margin =
            (bound * bound_.reciprocal * bound_.bound_scale + std::fabs(quotient) * bound_.quotient_scale) +
            bound_.quotient_floor;
        if (sigma == 0.0) {
            value = 0.0f;
            return true;
        }
        const float low_end = narrow(quotient - margin), high_end = narrow(quotient + margin);
        if (sigma < bound_.largest_sum && std::memcmp(&low_end, &high_end, sizeof low_end) == 0) {
            value = low_end;
            return true;
        }
    }
    value = window_output(newest, 1, weights_, length_, weight_sum_);
    return true;
}

stream::stream(std::int32_t length, const float* high, const float* low, std::int64_t bars) : stream(length) {
    if (!ready_ || bars <= 0) return;
    bars_ = bars;
    high_ = high[bars - 1];
    low_ = low[bars - 1];
    if (bars >= 2) {
        high_before_ = high[bars - 2];
        low_before_ = low[bars - 2];
    }
    if (length_ < 1 || bars < 2) return;
    // The smoothed movement of every bar in one pass, bar 0's 0.0 first.
    double* smoothed = new (std::nothrow) double[static_cast<std::size_t>(bars)];
    if (smoothed == nullptr) {
        ready_ = false;
        return;
    }
    {
        const default_arithmetic_environment environment;
        smoothed[0] = 0.0;
        // In pieces of 32-bit counts of bars.
        double previous = 0.0;
        for (std::int64_t begin = 1; begin < bars;) {
            const std::int64_t end = bars - begin > (std::int64_t{1} << 30) ? begin + (std::int64_t{1} << 30) : bars;
            const std::int64_t offset = begin - 1;
            previous = smooth_movement(high + offset, low + offset, factor_, previous, 1,
                                       static_cast<std::int32_t>(end - offset), smoothed + begin, 1);
            begin = end;
        }
        smoothed_ = smoothed[bars - 1];
        smoothed_before_ = smoothed[bars - 2];
        // The ring: the last length bars (from bar 1 on).
        for (std::int64_t bar = bars - length_ > 1 ? bars - length_ : 1; bar < bars; ++bar) {
            double* slot = ring_at(bar);
            slot[0] = smoothed[bar];
            slot[length_] = smoothed[bar];
        }
        if (certified_) {
            // The sums as the updates would have left them: the block
            // before's suffix sums, and the current block's prefix up to the
            // row before the newest, then the newest.
            const std::int64_t newest = bars - 1;
            const std::int64_t block = (newest - 1) / length_;
            const auto row = static_cast<std::size_t>((newest - 1) % length_);
            const std::int64_t block_first = 1 + block * length_;  // the bar of row 0
            if (block > 0) close_block(smoothed + block_first - length_);
            double sum[4] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t t = 0; t < row; ++t) add_row(sum, smoothed[block_first + static_cast<std::int64_t>(t)], phases_, t);
            prefix_before_ = {sum[0], sum[1], sum[2], sum[3]};
            add_row(sum, smoothed[newest], phases_, row);
            prefix_ = {sum[0], sum[1], sum[2], sum[3]};
        }
    }
    delete[] smoothed;
}

// The state: header (magic, format version, build, length), the feed, the
// ring, the suffix sums, the weights (to hold against this machine's),
// the phases and the bound, and a checksum of all of it.
static std::size_t state_size_for(std::int32_t length) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t size = header_size + sizeof(std::int64_t) + 4 * sizeof(float) + 2 * sizeof(double) +
                       8 * sizeof(double) + sizeof(std::uint32_t);
    if (n > 0) size += (2 * n + n) * sizeof(double);  // ring, weights
    if (length >= tuning::stream_certified_shortest_length) {
        size += (4 * (n + 1) + 2 * (2 * n + 1) + bound_doubles) * sizeof(double);
    }
    return size + sizeof(std::uint64_t);
}

std::size_t stream::state_size() const { return state_size_for(length_); }

void stream::save(unsigned char* to) const {
    writer w{to};
    std::memcpy(w.at, magic, sizeof magic);
    w.at += sizeof magic;
    w.put(format_version);
    char build[build_field] = {};
    std::memcpy(build, build_name, sizeof build_name);
    std::memcpy(w.at, build, build_field);
    w.at += build_field;
    w.put(length_);
    w.put(bars_);
    w.put(high_), w.put(low_), w.put(high_before_), w.put(low_before_);
    w.put(smoothed_), w.put(smoothed_before_);
    w.put(prefix_.plain), w.put(prefix_.absolute), w.put(prefix_.re), w.put(prefix_.im);
    w.put(prefix_before_.plain), w.put(prefix_before_.absolute), w.put(prefix_before_.re), w.put(prefix_before_.im);
    w.put(static_cast<std::uint32_t>(suffixes_ready_));
    if (length_ > 0) {
        const auto n = static_cast<std::size_t>(length_);
        w.put(recent_, 2 * n);
        w.put(weights_, n);
        if (certified_) {
            w.put(suffixes_, 4 * (n + 1));
            w.put(phases_, 2 * (2 * n + 1));
            const double bound[bound_doubles] = {bound_.literal,     bound_.weights,        bound_.fast,
                                                 bound_.absolute,    bound_.reciprocal,     bound_.bound_scale,
                                                 bound_.quotient_scale, bound_.quotient_floor, bound_.largest_sum};
            w.put(bound, bound_doubles);
        }
    }
    w.put(checksum(to, static_cast<std::size_t>(w.at - to)));
}

// The length a saved state is of, where the bytes are one.
static bool length_of_state(const unsigned char* from, std::size_t size, std::int32_t& length) {
    if (size < header_size || std::memcmp(from, magic, sizeof magic) != 0) return false;
    std::memcpy(&length, from + header_size - sizeof length, sizeof length);
    return true;
}

// The length to allocate for a state: none where its size is not a state
// of that length (it is refused, and nothing is allocated for it).
static std::int32_t state_length(const unsigned char* from, std::size_t size) {
    std::int32_t length = 0;
    return length_of_state(from, size, length) && size == state_size_for(length) ? length : 0;
}

stream::stream(const unsigned char* from, std::size_t size) : stream(state_length(from, size), false) {
    const auto refuse = [&](refusal why) {
        refused_ = why;
        ready_ = false;
    };
    std::int32_t length = 0;
    if (!length_of_state(from, size, length)) {
        refuse(refusal::not_a_state);
        return;
    }
    if (!ready_) {
        refuse(refusal::no_memory);
        return;
    }
    reader r{from + sizeof magic};
    if (r.get<std::uint32_t>() != format_version) {
        refuse(refusal::other_version);
        return;
    }
    char build[build_field] = {}, ours[build_field] = {};
    std::memcpy(build, r.at, build_field);
    std::memcpy(ours, build_name, sizeof build_name);
    r.at += build_field;
    if (std::memcmp(build, ours, build_field) != 0) {
        refuse(refusal::other_build);
        return;
    }
    r.at += sizeof(std::int32_t);
    if (size != state_size()) {
        refuse(refusal::damaged);
        return;
    }
    std::uint64_t expected;
    std::memcpy(&expected, from + size - sizeof expected, sizeof expected);
    if (checksum(from, size - sizeof expected) != expected) {
        refuse(refusal::damaged);
        return;
    }
    bars_ = r.get<std::int64_t>();
    high_ = r.get<float>(), low_ = r.get<float>(), high_before_ = r.get<float>(), low_before_ = r.get<float>();
    smoothed_ = r.get<double>(), smoothed_before_ = r.get<double>();
    prefix_ = {r.get<double>(), r.get<double>(), r.get<double>(), r.get<double>()};
    prefix_before_ = {r.get<double>(), r.get<double>(), r.get<double>(), r.get<double>()};
    suffixes_ready_ = r.get<std::uint32_t>() != 0;
    if (length_ < 1) return;
    const auto n = static_cast<std::size_t>(length_);
    r.get(recent_, 2 * n);
    // The weights this machine computes (its cos), which the stream keeps;
    // the saved ones only tell whether the saved bound holds for them too.
    const bool same_weights = std::memcmp(r.at, weights_, n * sizeof(double)) == 0;
    r.at += n * sizeof(double);
    if (!certified_) return;
    r.get(suffixes_, 4 * (n + 1));
    if (!same_weights) {
        prepare_tables();
        if (!ready_) refuse(refusal::no_memory);
        return;
    }
    r.get(phases_, 2 * (2 * n + 1));
    double bound[bound_doubles];
    r.get(bound, bound_doubles);
    bound_.literal = bound[0], bound_.weights = bound[1], bound_.fast = bound[2];
    bound_.absolute = bound[3], bound_.reciprocal = bound[4], bound_.bound_scale = bound[5];
    bound_.quotient_scale = bound[6], bound_.quotient_floor = bound[7], bound_.largest_sum = bound[8];
    bound_.undecided_share = tuning::certified_undecided_share;
    bound_.approximations = bound_.bounds = bound_.sums = nullptr;
}

const char* stream::reason(refusal r) {
    switch (r) {
        case refusal::none: return "";
        case refusal::not_a_state: return "not a saved qtv.Stream state";
        case refusal::other_version: return "a state of another format version";
        case refusal::other_build: return "a state saved by another build (another version or processor)";
        case refusal::damaged: return "a damaged state (its size or checksum does not match)";
        case refusal::no_memory: return "no memory for the stream";
    }
    return "refused";
}

}  // namespace qtv
