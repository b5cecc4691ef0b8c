// One fuzz input for the tool's reader: its first byte picks the delimiter,
// the rest is a CSV text.  The reader's records (fields, raw text, line end,
// line) must be the plain reference reader's, skipping must find the same
// records, and every field read as a price must be what the grammar and the
// C library's correctly rounded strtof make of it.  Shared by the fuzzer and
// the ordinary suite's regression cases.
#ifndef QTV_READER_CHECK_H
#define QTV_READER_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qtv_fuzz {

// Returns an empty string when everything agrees, else what differed.
std::string check_reader(const std::uint8_t* data, std::size_t size);

}  // namespace qtv_fuzz

#endif  // QTV_READER_CHECK_H
