/*
 * Walks text one UTF-8 sequence at a time and rewrites what a message or XML cannot carry.
 * utf8_sequence judges the bytes at a position, and both shown and xml_text step by its answer: a
 * valid sequence is taken whole, while a bad byte is replaced alone and the scan resumes at the
 * next one. No state is kept between calls.
 */
#include "text.h"

namespace qtv_tool {

// at must be below text.size(), since the lead byte is read before any length check.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, so the second byte starts at A0.
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

std::string shown(std::string_view text, std::size_t longest) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Tested before the next character is read, so text of exactly `longest` characters gets
        // no "...". An escape such as \x1b counts as one character.
        if (characters == longest) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t sequence = utf8_sequence(text, i);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == 0) {
            out += "\\0";
        } else if (c < 0x20 || c == 0x7F || sequence == 0) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out.append(text.substr(i, sequence));
            i += sequence;
            ++characters;
            continue;
        }
        ++i;
        ++characters;
    }
    return out;
}

std::string xml_text(std::string_view text) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t sequence = utf8_sequence(text, i);
        // U+FFFE and U+FFFF are not XML characters either.
        const bool noncharacter = sequence == 3 && c == 0xEF && text[i + 1] == '\xBF' &&
                                  (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
        // Tabs and line breaks are replaced too.
        if (sequence == 0 || c < 0x20 || c == 0x7F || noncharacter) {
            out += replacement;
            // A truncated E2 82 yields two replacements, one per byte, but the three bytes of
            // U+FFFE yield one.
            i += noncharacter ? sequence : 1;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.append(text.substr(i, sequence));
        }
        i += sequence;
    }
    return out;
}

}  // namespace qtv_tool
