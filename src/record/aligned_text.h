#pragma once

// FormatValue right-aligns a value with leading blanks, as the window's columns need it;
// the output, the console and the messages of a run show the value without them.

#include <string_view>

namespace kantrel::record {

inline std::string_view WithoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

} // namespace kantrel::record
