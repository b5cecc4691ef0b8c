// Text from the input shown to a person or written into XML: whatever bytes
// a file holds, a message stays one readable line and the chart stays
// well-formed.
#ifndef QTV_TOOL_TEXT_H
#define QTV_TOOL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace qtv_tool {

// The length of the valid UTF-8 sequence at text[at], or 0 where the bytes
// there are not one (a stray continuation byte, a truncated or overlong
// sequence, a surrogate, a code point beyond U+10FFFF).
std::size_t utf8_sequence(std::string_view text, std::size_t at);

// text for a message: control characters written as \r, \n, \t, \0 or
// \xNN, bytes that are not UTF-8 as \xNN, a backslash doubled; cut after
// `longest` characters with "..." after it.
std::string shown(std::string_view text, std::size_t longest = 40);

// text as XML character data or an attribute value: markup characters as
// entities, and control characters and bytes that are not UTF-8, which XML
// cannot hold, each as U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace qtv_tool

#endif  // QTV_TOOL_TEXT_H
