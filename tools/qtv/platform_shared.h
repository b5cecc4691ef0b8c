// What the tool's POSIX and Windows halves share: small helpers over paths,
// the reader of an input that cannot be mapped, and the table of new files
// that a signal handler removes.  Internal to tools/qtv.
#ifndef QTV_TOOL_PLATFORM_SHARED_H
#define QTV_TOOL_PLATFORM_SHARED_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "files.h"

namespace qtv_tool {

// The folder of a path, with its trailing separator ("" for none).
std::string folder_of(const std::string& path);
// A path for a message: quoted, control characters and stray bytes escaped.
std::string quoted(const std::string& path);
// Whether a file can be opened for reading.
bool exists(const std::string& path);

// Reads everything read_some(buffer, size) gives until it returns 0, in
// growing blocks, counting lines as the CSV reader does; read_some returns
// -1 with errno set on failure.
template <class ReadSome>
std::string read_until_end(ReadSome read_some, const std::string& name, std::size_t longest_line) {
    std::string text;
    std::size_t size = 0, line = 1, line_start = 0;
    bool after_cr = false;
    try {
        for (;;) {
            if (size == text.size()) text.resize(std::max<std::size_t>(text.size() * 2, std::size_t{1} << 16));
            const long n = read_some(&text[size], text.size() - size);
            if (n < 0) throw file_error(name + ": cannot read: " + std::strerror(errno));
            if (n == 0) break;
            const std::size_t end = size + static_cast<std::size_t>(n);
            for (std::size_t i = size; i < end; ++i) {
                const char c = text[i];
                // A line ends at a carriage return, or at a line feed that
                // does not follow one.
                if (c == '\r' || (c == '\n' && !after_cr)) ++line;
                if (c == '\r' || c == '\n') line_start = i + 1;
                after_cr = c == '\r';
            }
            size = end;
            if (size - line_start > longest_line) {
                throw file_error(name + ":" + std::to_string(line) + ": line longer than " +
                                 std::to_string(longest_line) + " bytes");
            }
        }
    } catch (const std::bad_alloc&) {
        throw file_error(name + ": out of memory after reading " + std::to_string(size) + " bytes, at line " +
                         std::to_string(line));
    }
    text.resize(size);
    text.shrink_to_fit();
    return text;
}

// The new files that a signal must remove: a fixed table that a signal
// handler can read without taking a lock or allocating.  remember_temporary
// returns the slot (-1 where none is free or the path is too long).
int remember_temporary(const std::string& path);
void forget_temporary(int slot);
constexpr int temporary_slots = 4;
// For a signal handler: the slot's path, or null where it is free.
const char* temporary_in(int slot);

}  // namespace qtv_tool

#endif  // QTV_TOOL_PLATFORM_SHARED_H
