/*
 * Reads CSV text record by record, and also guesses its delimiter, counts its lines and quotes
 * single fields for output. Reading and skipping share one scanner, which moves the position and
 * line number on past each record; skipping merely leaves out the fields. Fields are views, those
 * of quoted fields into a buffer that the next call clears, so use them before moving on.
 */
#include "csv.h"

#include <algorithm>
#include <cstring>

namespace qtv_tool {

// Judges by the first line, ignoring what stands in quotes, line breaks included. A doubled quote
// flips the state twice and so leaves it unchanged. Comma wins its ties and is the answer when
// nothing is found; semicolon wins a tie with tab.
char detect_delimiter(std::string_view text) {
    std::size_t comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\n' || c == '\r') break;
        comma += c == ',';
        semicolon += c == ';';
        tab += c == '\t';
    }
    if (semicolon > comma && semicolon >= tab) return ';';
    if (tab > comma && tab > semicolon) return '\t';
    return ',';
}

std::size_t count_lines(std::string_view text) {
    // Every line feed, and every carriage return that no line feed follows
    // (most files have none, and memchr finds that at once).
    const char* const end = text.data() + text.size();
    // With alone set, a match followed by a line feed is not counted, so a CRLF pair counts once.
    // The text a, CRLF, b has one break, and the unterminated b makes it two lines.
    const auto count = [end](const char* p, char c, bool alone) {
        std::size_t found = 0;
        while (p != end) {
            const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
            if (at == nullptr) break;
            p = static_cast<const char*>(at) + 1;
            found += !alone || p == end || *p != '\n';
        }
        return found;
    };
    std::size_t lines = count(text.data(), '\n', false) + count(text.data(), '\r', true);
    const bool unterminated = !text.empty() && text.back() != '\n' && text.back() != '\r';
    return lines + unterminated;
}

csv_reader::csv_reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
    // The quote is not a stop: inside a field that did not begin with one it is ordinary text. The
    // unsigned cast keeps bytes above 127 from becoming negative indexes.
    for (const char c : {delimiter, '\n', '\r'}) stops_[static_cast<unsigned char>(c)] = true;
}

bool csv_reader::next() { return scan(true); }

bool csv_reader::skip() { return scan(false); }

bool csv_reader::scan(bool split) {
    if (position_ >= text_.size()) return false;
    fields_.clear();
    unquoted_.clear();
    quoted_.clear();
    line_ = next_line_;
    const std::size_t start = position_;
    if (!split) {
        // Most records have no quote and no carriage return before their
        // line feed: found with memchr.
        const char* const first = text_.data() + start;
        // The extra byte leaves room for the line feed after a record of exactly the longest
        // length.
        const std::size_t left = std::min(text_.size() - start, longest_record + 1);
        const void* line_feed = std::memchr(first, '\n', left);
        if (line_feed != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(line_feed) - first);
            // A quote could mean that this line feed belongs to a field, and a carriage return
            // could end the record earlier, so either one sends the record to the full scan below.
            if (std::memchr(first, '"', length) == nullptr && std::memchr(first, '\r', length) == nullptr) {
                raw_ = text_.substr(start, length);
                line_end_ = text_.substr(start + length, 1);
                position_ = start + length + 1;
                ++next_line_;
                return true;
            }
        }
    }
    // The record is read no further than this; a record that goes on
    // beyond it is too long.
    const std::size_t end = std::min(text_.size(), start + longest_record + 1);
    const auto too_long = [&] {
        return csv_error(line_, "record longer than " + std::to_string(longest_record) + " bytes");
    };
    const auto unquoted_end = [&](std::size_t i) {
        while (i < end && !stops_[static_cast<unsigned char>(text_[i])]) ++i;
        return i;
    };
    std::size_t i = start;
    for (;;) {
        const std::size_t field_start = i;
        if (i < end && text_[i] == '"') {
            // A quoted field: up to the closing quote, "" standing for one.
            const std::size_t opened_line = next_line_;
            // Kept as an offset because appending may move the buffer and would leave earlier
            // views dangling.
            const std::size_t offset = unquoted_.size();
            ++i;
            for (;;) {
                if (i >= end) {
                    // Running out inside quotes means either the length limit or the real end of
                    // the text. The latter is reported at the line where the quote opened, which
                    // may be far above.
                    if (end < text_.size()) throw too_long();
                    throw csv_error(opened_line, "unterminated quoted field");
                }
                const char c = text_[i];
                if (c == '"') {
                    if (i + 1 < end && text_[i + 1] == '"') {
                        if (split) unquoted_ += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Line breaks inside quotes still count, so later errors name the right line; a
                // CRLF pair is counted at its line feed.
                next_line_ += c == '\n' || (c == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n'));
                if (split) unquoted_ += c;
                ++i;
            }
            const std::size_t after_quote = i;
            // Text between the closing quote and the next stop is kept as part of the field:
            // "ab"cd reads as abcd.
            i = unquoted_end(i);
            if (split) {
                unquoted_.append(text_.substr(after_quote, i - after_quote));
                // Its view is made below, once unquoted_ stops growing.
                quoted_.push_back({fields_.size(), offset, unquoted_.size() - offset});
                fields_.emplace_back();
            }
        } else {
            i = unquoted_end(i);
            if (split) fields_.push_back(text_.substr(field_start, i - field_start));
        }
        // Going round again after a delimiter means that a trailing one yields a last, empty
        // field.
        if (i < end && text_[i] == delimiter_) {
            ++i;
            continue;
        }
        break;
    }
    if (i == end && end < text_.size()) throw too_long();

    // The record ends at a line break or at the end of the text.
    const std::size_t raw_end = i;
    if (i < text_.size()) {
        // Takes a CRLF pair as one break; otherwise the next call would see its line feed as an
        // empty record.
        const std::size_t width = text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n' ? 2 : 1;
        line_end_ = text_.substr(i, width);
        i += width;
        ++next_line_;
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
    // Quotes only where the scanner would otherwise split or misread the field. Inner quotes are
    // doubled, so say "hi" becomes "say ""hi""" and reads back unchanged.
    if (text.find_first_of(std::string{delimiter} + "\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace qtv_tool
