// A string column read in place from Arrow's C stream interface.
#include "arrow.h"

#include <stdexcept>
#include <string>

// Arrow's C data interface: its structures, a stable ABI.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    std::int64_t flags;
    std::int64_t n_children;
    ArrowSchema** children;
    ArrowSchema* dictionary;
    void (*release)(ArrowSchema*);
    void* private_data;
};
struct ArrowArray {
    std::int64_t length;
    std::int64_t null_count;
    std::int64_t offset;
    std::int64_t n_buffers;
    std::int64_t n_children;
    const void** buffers;
    ArrowArray** children;
    ArrowArray* dictionary;
    void (*release)(ArrowArray*);
    void* private_data;
};
struct ArrowArrayStream {
    int (*get_schema)(ArrowArrayStream*, ArrowSchema*);
    int (*get_next)(ArrowArrayStream*, ArrowArray*);
    const char* (*get_last_error)(ArrowArrayStream*);
    void (*release)(ArrowArrayStream*);
    void* private_data;
};

namespace qtv_python {

namespace {

// Each chunk's buffers as the format has them (views: the validity, the
// views, the data buffers, their sizes; offsets: the validity, the offsets,
// the data), appended to chunks; false where a chunk lacks them.
bool string_chunks(const std::vector<ArrowArray>& arrays, string_chunk::layout kind,
                   std::vector<string_chunk>& chunks, std::int64_t& rows) {
    using layout = string_chunk::layout;
    for (const ArrowArray& array : arrays) {
        if (array.length < 0 || array.offset < 0 || array.buffers == nullptr) return false;
        if (array.length == 0) continue;
        const std::int64_t data_count = kind == layout::views ? array.n_buffers - 3 : 1;
        if (data_count < 0 || (kind != layout::views && array.n_buffers != 3) || array.buffers[1] == nullptr) {
            return false;
        }
        string_chunk chunk{kind,
                           array.length,
                           array.offset,
                           array.null_count != 0 ? static_cast<const std::uint8_t*>(array.buffers[0]) : nullptr,
                           array.buffers[1],
                           reinterpret_cast<const std::uint8_t* const*>(array.buffers + 2),
                           data_count,
                           nullptr,
                           0,
                           0};
        if (kind == layout::views) {
            chunk.data_sizes = static_cast<const std::int64_t*>(array.buffers[array.n_buffers - 1]);
            if (data_count > 0 && chunk.data_sizes == nullptr) return false;
            for (std::int64_t b = 0; b < data_count; ++b) {
                if (chunk.data_sizes[b] < 0 || (chunk.data_sizes[b] > 0 && chunk.data[b] == nullptr)) {
                    return false;
                }
            }
        } else {
            const std::int64_t end = array.offset + array.length;
            if (kind == layout::offsets32) {
                chunk.first = static_cast<const std::int32_t*>(chunk.index)[array.offset];
                chunk.last = static_cast<const std::int32_t*>(chunk.index)[end];
            } else {
                chunk.first = static_cast<const std::int64_t*>(chunk.index)[array.offset];
                chunk.last = static_cast<const std::int64_t*>(chunk.index)[end];
            }
            if (chunk.first < 0 || chunk.first > chunk.last || (chunk.last > 0 && chunk.data[0] == nullptr)) {
                return false;
            }
        }
        chunks.push_back(chunk);
        rows += array.length;
    }
    return true;
}

}  // namespace

string_column::string_column(ArrowArrayStream* stream) {
    if (stream == nullptr || stream->release == nullptr) throw std::invalid_argument("the stream is released");
    ArrowSchema schema{};
    if (stream->get_schema(stream, &schema) != 0) throw std::invalid_argument("the stream gives no schema");
    const std::string format = schema.format != nullptr ? schema.format : "";
    const bool dictionary = schema.dictionary != nullptr;
    if (schema.release != nullptr) schema.release(&schema);
    using layout = string_chunk::layout;
    layout kind;
    if (dictionary) {
        return;
    } else if (format == "vu" || format == "vz") {
        kind = layout::views;
    } else if (format == "u" || format == "z") {
        kind = layout::offsets32;
    } else if (format == "U" || format == "Z") {
        kind = layout::offsets64;
    } else {
        return;
    }
    // The chunks, held until this ends (a throw below still releases
    // those taken: the members are destroyed, and ~string_column is not
    // run, so it is done here).
    try {
        for (;;) {
            ArrowArray array{};
            if (stream->get_next(stream, &array) != 0) throw std::invalid_argument("the stream gives no next chunk");
            if (array.release == nullptr) break;
            try {
                arrays_.push_back(array);
            } catch (...) {
                array.release(&array);
                throw;
            }
        }
    } catch (...) {
        for (ArrowArray& array : arrays_) {
            if (array.release != nullptr) array.release(&array);
        }
        throw;
    }
    // A column whose chunks lack their buffers is unreadable (no chunk
    // kept), for the caller to compare by other means.
    if (!string_chunks(arrays_, kind, chunks_, rows_)) {
        chunks_.clear();
        rows_ = 0;
        return;
    }
    readable_ = true;
}

string_column::~string_column() {
    for (ArrowArray& array : arrays_) {
        if (array.release != nullptr) array.release(&array);
    }
}

}  // namespace qtv_python
