// A plain reader of the tool's CSV dialect, one character at a time
// through explicit states, building every field as a string: what the
// tool's reader must agree with, record for record.
#ifndef QTV_TESTS_REFERENCE_READER_H
#define QTV_TESTS_REFERENCE_READER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qtv_test {

// One record per logical row. raw is the row's text as written, quotes included and line end left
// out; line_end is "\n", "\r\n", "\r", or empty when the text stops without one. line is the
// 1-based line on which the row starts, so a row with quoted breaks has one number though it spans
// several lines.
struct reference_record {
    std::vector<std::string> fields;  // none for an empty line
    std::string raw, line_end;
    std::size_t line = 0;
};

struct reference_result {
    std::vector<reference_record> records;
    bool failed = false;       // an unterminated quote
    std::size_t failed_line = 0;
};

inline reference_result reference_read(std::string_view text, char delimiter) {
    enum class state { field_start, unquoted, quoted, quote_in_quoted, after_quote };
    reference_result result;
    std::size_t line = 1, i = 0;
    // Each pass reads one record. A final line end leaves i at the end of the text, so it adds no
    // empty record, and empty text gives none.
    while (i < text.size()) {
        reference_record record;
        record.line = line;
        const std::size_t start = i;
        std::string field;
        state s = state::field_start;
        std::size_t quote_line = 0;
        bool ended = false;
        for (; i < text.size() && !ended; ++i) {
            const char c = text[i];
            const bool cr = c == '\r', lf = c == '\n';
            const bool crlf = cr && i + 1 < text.size() && text[i + 1] == '\n';
            switch (s) {
                case state::quoted:
                    if (c == '"') {
                        s = state::quote_in_quoted;
                    } else {
                        // A CRLF inside quotes counts once, at its line feed, while both bytes go
                        // into the field.
                        if (lf || (cr && !crlf)) ++line;
                        field += c;
                    }
                    continue;
                case state::quote_in_quoted:
                    if (c == '"') {
                        field += '"';
                        s = state::quoted;
                        continue;
                    }
                    // The quote before this one closed the field, so this character falls to the
                    // shared code below and may still be a delimiter or line end.
                    s = state::after_quote;
                    break;
                case state::field_start:
                    if (c == '"') {
                        s = state::quoted;
                        quote_line = line;
                        continue;
                    }
                    s = state::unquoted;
                    break;
                case state::unquoted:
                case state::after_quote:
                    break;
            }
            // Unquoted text, or text after a closing quote.
            if (c == delimiter) {
                record.fields.push_back(field);
                field.clear();
                s = state::field_start;
            } else if (cr || lf) {
                record.raw = std::string(text.substr(start, i - start));
                record.line_end = crlf ? "\r\n" : std::string(1, c);
                // Steps over the line feed; the loop's own increment passes the carriage return.
                if (crlf) ++i;
                ++line;
                ended = true;
            } else {
                field += c;
            }
        }
        // Only running out of text leaves this state. The line reported is where the quote opened,
        // and earlier records stay in the result.
        if (s == state::quoted) {
            result.failed = true;
            result.failed_line = quote_line;
            return result;
        }
        if (!ended) record.raw = std::string(text.substr(start));
        record.fields.push_back(field);
        // A blank line has just gained one empty field. Testing raw and not the field keeps a row
        // of just "" as one empty field.
        if (record.raw.empty()) record.fields.clear();
        result.records.push_back(record);
    }
    return result;
}

}  // namespace qtv_test

#endif  // QTV_TESTS_REFERENCE_READER_H
