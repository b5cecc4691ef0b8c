// The live feed's saved state: its format, and the stream saved and
// restored through it.
//
//   magic        8 bytes, "QTVSTATE"
//   build        48 bytes, the build's name, zero-padded: the version, the
//                processor family, its byte order and its word size (the
//                state holds numbers as that processor stores them)
//   version      the format's, a 32-bit integer
//   length       32-bit
//   fields       stream::fields, in that order
//   checksum     64-bit, of every byte before it
//
// The build comes before the version so that a state of a processor of
// the other byte order is refused as such, not for a version that reads
// byte-swapped; every version keeps this header.
#include <cstring>

#include "stages/certified.h"
#include "stream/stream.h"
#include "tuning.h"

#ifndef QTV_VERSION
#define QTV_VERSION "unknown"
#endif

namespace qtv {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
#define QTV_PROCESSOR "x86_64"
#elif defined(__i386__) || defined(_M_IX86)
#define QTV_PROCESSOR "x86"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QTV_PROCESSOR "aarch64"
#elif defined(__arm__) || defined(_M_ARM)
#define QTV_PROCESSOR "arm"
#elif defined(__riscv)
#define QTV_PROCESSOR "riscv"
#elif defined(__s390x__) || defined(__s390__)
#define QTV_PROCESSOR "s390"
#elif defined(__powerpc64__) || defined(__powerpc__) || defined(__ppc__)
#define QTV_PROCESSOR "powerpc"
#elif defined(__mips__)
#define QTV_PROCESSOR "mips"
#elif defined(__loongarch__)
#define QTV_PROCESSOR "loongarch"
#else
#define QTV_PROCESSOR "unknown-processor"
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QTV_BYTE_ORDER "big-endian"
#elif (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define QTV_BYTE_ORDER "little-endian"
#else
#error "the byte order of this target is not known"
#endif

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8 || defined(_WIN64)
#define QTV_WORD_SIZE "64-bit"
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4 || defined(_WIN32)
#define QTV_WORD_SIZE "32-bit"
#else
#error "the word size of this target is not known"
#endif

constexpr char build_name[] = "qtv " QTV_VERSION " " QTV_PROCESSOR " " QTV_BYTE_ORDER " " QTV_WORD_SIZE;
constexpr char magic[8] = {'Q', 'T', 'V', 'S', 'T', 'A', 'T', 'E'};
// 2: the build's name before the version, 48 bytes; the suffix sums of
// rows 1 .. length.
constexpr std::uint32_t format_version = 2;
constexpr std::size_t build_field = 48;
static_assert(sizeof build_name <= build_field, "the build's name fits its field");
static_assert(sizeof(double) == 8 && sizeof(float) == 4, "IEEE binary64 and binary32");

constexpr std::size_t header_size = sizeof magic + build_field + sizeof format_version + sizeof(std::int32_t);
constexpr std::size_t version_at = sizeof magic + build_field;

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

// The fields written in order ...
struct writer {
    unsigned char* at;
    void bytes(const void* from, std::size_t size) {
        std::memcpy(at, from, size);
        at += size;
    }
    template <class T>
    void operator()(const T& value) {
        bytes(&value, sizeof value);
    }
    void operator()(const double* values, std::size_t count) { bytes(values, count * sizeof(double)); }
    void operator()(const bool& flag) { (*this)(static_cast<std::uint32_t>(flag)); }
    // The weights, and the tables formed from them.
    void weights(const double* values, std::size_t count) { (*this)(values, count); }
    bool tables() const { return true; }
};

// ... and read in the same order.  The weights are this machine's (its
// cos), which the stream keeps; the saved ones only tell whether the
// saved tables and bound hold for them too.  Where they do not, those are
// skipped, and formed again.
struct reader {
    const unsigned char* at;
    bool same_weights = true;
    void bytes(void* to, std::size_t size) {
        std::memcpy(to, at, size);
        at += size;
    }
    template <class T>
    void operator()(T& value) {
        bytes(&value, sizeof value);
    }
    void operator()(double* values, std::size_t count) { bytes(values, count * sizeof(double)); }
    void operator()(bool& flag) {
        std::uint32_t saved;
        (*this)(saved);
        flag = saved != 0;
    }
    void weights(const double* ours, std::size_t count) {
        same_weights = std::memcmp(at, ours, count * sizeof(double)) == 0;
        at += count * sizeof(double);
    }
    bool tables() const { return same_weights; }
};

// The numbers of the bound a state carries.
constexpr std::size_t bound_doubles = 9;

// The bytes of a state of this length: the header, the fields (as
// stream::fields lists them) and the checksum.
std::size_t state_size_for(std::int32_t length) {
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    std::size_t size = header_size + sizeof(std::int64_t) + 4 * sizeof(float) + 2 * sizeof(double) +
                       2 * 4 * sizeof(double) + sizeof(std::uint32_t);
    if (n > 0) size += (2 * n + n) * sizeof(double);  // the ring, the weights
    if (length >= tuning::stream_certified_shortest_length) {
        size += (suffix_doubles(length, 1) + phase_doubles(length) + bound_doubles) * sizeof(double);
    }
    return size + sizeof(std::uint64_t);
}

// The length a saved state is of, where the bytes are one.
bool length_of_state(const unsigned char* from, std::size_t size, std::int32_t& length) {
    if (size < header_size || std::memcmp(from, magic, sizeof magic) != 0) return false;
    std::memcpy(&length, from + header_size - sizeof length, sizeof length);
    return true;
}

// The length to allocate for a state: none where its size is not a state
// of that length (it is refused, and nothing is allocated for it).
std::int32_t state_length(const unsigned char* from, std::size_t size) {
    std::int32_t length = 0;
    return length_of_state(from, size, length) && size == state_size_for(length) ? length : 0;
}

}  // namespace

const char* stream::build() { return build_name; }

// Every field of the state but the header, in order: the feed, the ring,
// the weights, the suffix sums, the phases and the bound.  `field` writes
// or reads each; where it tells that the tables do not hold (the weights
// of another cos), the phases and the bound are left out.  Returns whether
// they were taken.
template <class Field>
bool stream::fields(Field& field) {
    field(bars_);
    field(high_), field(low_), field(high_before_), field(low_before_);
    field(smoothed_), field(smoothed_before_);
    field(prefix_, 4), field(prefix_before_, 4);
    field(suffixes_ready_);
    if (length_ < 1) return true;
    const auto n = static_cast<std::size_t>(length_);
    field(recent_, 2 * n);
    field.weights(weights_, n);
    if (!certified_) return true;
    field(suffixes_, suffix_doubles(length_, 1));
    if (!field.tables()) return false;
    field(phases_, phase_doubles(length_));
    field(bound_.sum_rounding), field(bound_.weights), field(bound_.fast);
    field(bound_.absolute), field(bound_.reciprocal), field(bound_.bound_scale);
    field(bound_.quotient_scale), field(bound_.quotient_floor), field(bound_.largest_sum);
    return true;
}

std::size_t stream::state_size() const { return ready_ ? state_size_for(length_) : 0; }

void stream::save(unsigned char* to) const {
    if (!ready_) return;
    writer w{to};
    char build[build_field] = {};
    std::memcpy(build, build_name, sizeof build_name);
    w.bytes(magic, sizeof magic);
    w.bytes(build, build_field);
    w(format_version);
    w(length_);
    // The writer only reads the fields.
    const_cast<stream*>(this)->fields(w);
    w(checksum(to, static_cast<std::size_t>(w.at - to)));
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
    // The build's name as saved, at most its field and always ended.
    char build[build_field + 1] = {};
    std::memcpy(build, from + sizeof magic, build_field);
    if (std::strcmp(build, build_name) != 0) {
        std::memcpy(refused_build_, build, sizeof build);
        refuse(refusal::other_build);
        return;
    }
    std::uint32_t version;
    std::memcpy(&version, from + version_at, sizeof version);
    if (version != format_version) {
        refuse(refusal::other_version);
        return;
    }
    if (!ready_) {
        refuse(refusal::no_memory);
        return;
    }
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
    reader r{from + header_size};
    const bool tables_held = fields(r);
    if (!consistent()) {
        refuse(refusal::inconsistent);
        return;
    }
    if (!tables_held) prepare_tables();
    bound_.undecided_share = tuning::certified_undecided_share;
    bound_.approximations = bound_.bounds = bound_.sums = nullptr;
}

const char* stream::reason(refusal r) {
    switch (r) {
        case refusal::none: return "";
        case refusal::not_a_state: return "not a saved qtv.Stream state";
        case refusal::other_version: return "a state of another format version";
        case refusal::other_build: return "a state saved by another build (another version, processor, byte order or word size)";
        case refusal::damaged: return "a damaged state (its size or checksum does not match)";
        case refusal::no_memory: return "no memory for the stream";
        case refusal::inconsistent: return "an inconsistent state (its fields are not those of any feed)";
    }
    return "refused";
}

}  // namespace qtv
