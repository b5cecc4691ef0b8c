// A string column handed over through Arrow's C stream interface (what
// __arrow_c_stream__ gives), read in place as the chunks grouping.h's
// string check takes: the producer's own memory, nothing copied.
#ifndef QTV_PYTHON_ARROW_H
#define QTV_PYTHON_ARROW_H

#include <cstdint>
#include <vector>

#include "grouping.h"

struct ArrowArray;
struct ArrowArrayStream;

namespace qtv_python {

// Every chunk of the stream, held (and released when this ends) for as
// long as the string chunks that point into them are in use.  A stream
// that fails to give its schema or a chunk is a std::invalid_argument.
class string_column {
public:
    explicit string_column(ArrowArrayStream* stream);
    ~string_column();
    string_column(const string_column&) = delete;
    string_column& operator=(const string_column&) = delete;

    // Whether the column is laid out as strings or binary are (views, or
    // 32-bit or 64-bit offsets, not dictionary-encoded) with every buffer
    // that layout needs; else chunks() is empty and rows() 0.
    bool readable() const { return readable_; }
    const std::vector<string_chunk>& chunks() const { return chunks_; }
    std::int64_t rows() const { return rows_; }

private:
    std::vector<ArrowArray> arrays_;
    std::vector<string_chunk> chunks_;
    std::int64_t rows_ = 0;
    bool readable_ = false;
};

}  // namespace qtv_python

#endif  // QTV_PYTHON_ARROW_H
