// A price cell: a decimal number, an infinity, or a missing price.
#ifndef QTV_TOOL_PRICE_H
#define QTV_TOOL_PRICE_H

#include <string_view>

namespace qtv_tool {

struct price {
    enum class kind {
        number,        // value is the float nearest the cell's decimal value
        missing,       // empty, NaN or null: value is a quiet NaN
        not_a_number,  // anything else
        out_of_range,  // a number whose nearest float is beyond FLT_MAX
    };
    kind what;
    float value;
};

// The cell without the blanks and tabs around it is
//   [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
// or inf / infinity with an optional sign (an infinite price), or empty,
// NaN or null (a missing price), the words in any case.  A number too small
// for a float becomes the nearest one: a subnormal, or zero with the
// number's sign.
price read_price(std::string_view cell);

}  // namespace qtv_tool

#endif  // QTV_TOOL_PRICE_H
