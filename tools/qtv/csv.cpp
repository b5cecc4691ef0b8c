#include "csv.h"

namespace qtv_tool {

char detect_delimiter(std::string_view text) {
    std::size_t comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n') break;
        comma += c == ',';
        semicolon += c == ';';
        tab += c == '\t';
    }
    if (semicolon > comma && semicolon >= tab) return ';';
    if (tab > comma && tab > semicolon) return '\t';
    return ',';
}

csv_reader::csv_reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

bool csv_reader::next() {
    if (position_ >= text_.size()) return false;
    fields_.clear();
    unquoted_.clear();
    quoted_.clear();
    line_ = next_line_;
    const std::size_t start = position_;
    std::size_t i = position_;
    const std::size_t size = text_.size();

    std::size_t field_start = i;
    bool record_done = false;
    while (!record_done) {
        if (i < size && text_[i] == '"') {
            // A quoted field: up to the closing quote, "" standing for one.
            const std::size_t opened_line = next_line_;
            std::string value;
            ++i;
            for (;;) {
                if (i >= size) throw csv_error(opened_line, "unterminated quoted field");
                const char c = text_[i];
                if (c == '"') {
                    if (i + 1 < size && text_[i + 1] == '"') {
                        value += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (c == '\n') ++next_line_;
                value += c;
                ++i;
            }
            // Anything between the closing quote and the delimiter is kept
            // as written ("a"b reads as ab).
            while (i < size && text_[i] != delimiter_ && text_[i] != '\n' && !(text_[i] == '\r' && i + 1 < size && text_[i + 1] == '\n')) {
                value += text_[i++];
            }
            // Its view is made below, once unquoted_ stops growing.
            quoted_.push_back({fields_.size(), unquoted_.size(), value.size()});
            unquoted_ += value;
            fields_.emplace_back();
        } else {
            while (i < size && text_[i] != delimiter_ && text_[i] != '\n') ++i;
            std::size_t field_end = i;
            if (i < size && text_[i] == '\n' && field_end > field_start && text_[field_end - 1] == '\r') --field_end;
            fields_.push_back(text_.substr(field_start, field_end - field_start));
        }
        if (i < size && text_[i] == delimiter_) {
            ++i;
            field_start = i;
            continue;
        }
        record_done = true;
    }

    // The record ends at a line break or at the end of the text.
    std::size_t raw_end = i;
    if (i < size) {
        // text_[i] is '\n', or '\r' before '\n' after a quoted field.
        if (text_[i] == '\r') ++i;
        ++i;
        ++next_line_;
        if (raw_end > start && text_[raw_end - 1] == '\r') --raw_end;
        if (text_[raw_end] == '\r') line_end_ = text_.substr(raw_end, 2);
        else line_end_ = text_.substr(raw_end, i - raw_end);
    } else {
        line_end_ = {};
    }
    raw_ = text_.substr(start, raw_end - start);
    position_ = i;

    for (const quoted_field& q : quoted_) fields_[q.field] = std::string_view(unquoted_).substr(q.offset, q.size);
    // A record that is only a line break has no fields at all.
    if (raw_.empty()) fields_.clear();
    return true;
}

std::string csv_field(std::string_view text, char delimiter) {
    if (text.find_first_of(std::string{delimiter} + "\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace qtv_tool
