// A small reader for the CSV dialects price histories come in: comma,
// semicolon or tab delimited, fields optionally quoted ("" inside quotes is
// a quote), records ending at a line feed, a carriage return and line feed,
// or a lone carriage return (old Mac files), each counted as one line.
// Inside quotes any of them is part of the field.  Text after a closing
// quote up to the delimiter stays part of the field ("a"b reads as ab).
#ifndef QTV_TOOL_CSV_H
#define QTV_TOOL_CSV_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qtv_tool {

// A malformed record (an unterminated quote, a record beyond the longest);
// line is where it starts.
struct csv_error : std::runtime_error {
    csv_error(std::size_t line_number, const std::string& message)
        : std::runtime_error(message), line(line_number) {}
    std::size_t line;
};

// No price history has records this long; a longer one is a wrong file.
constexpr std::size_t longest_record = std::size_t{1} << 20;

// The delimiter among ',', ';' and '\t' that occurs most often outside
// quotes in the first line; ',' when none does.
char detect_delimiter(std::string_view text);

// The number of lines of text, as the reader counts them.
std::size_t count_lines(std::string_view text);

// Walks the records of text one at a time.  The views stay valid until the
// next call of next() or skip().
class csv_reader {
public:
    csv_reader(std::string_view text, char delimiter);

    // Moves to the next record and splits it into fields; false after the
    // last.  Throws csv_error.
    bool next();
    // The same without splitting: raw(), line_end() and line() only.
    bool skip();

    std::string_view raw() const { return raw_; }            // as written, without its line end
    std::string_view line_end() const { return line_end_; }  // "\n", "\r\n", "\r", or "" at the end of text
    std::size_t line() const { return line_; }               // 1-based line where the record starts
    const std::vector<std::string_view>& fields() const { return fields_; }

private:
    bool scan(bool split);

    std::string_view text_;
    char delimiter_;
    bool stops_[256] = {};  // the bytes that end an unquoted field: the delimiter and the line breaks
    std::size_t position_ = 0;
    std::size_t next_line_ = 1;
    std::string_view raw_, line_end_;
    std::size_t line_ = 0;
    std::vector<std::string_view> fields_;
    struct quoted_field {
        std::size_t field, offset, size;  // fields_[field] is unquoted_.substr(offset, size)
    };
    std::string unquoted_;  // the record's quoted fields, unescaped
    std::vector<quoted_field> quoted_;
};

// text as one CSV field: quoted when it holds the delimiter, a quote or a
// line break.
std::string csv_field(std::string_view text, char delimiter);

}  // namespace qtv_tool

#endif  // QTV_TOOL_CSV_H
