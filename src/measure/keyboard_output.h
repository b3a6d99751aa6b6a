#pragma once

#include <string>
#include <string_view>

namespace kantrel {

// Said in the status line when a value is not typed because the program's own window
// has the keyboard.
inline constexpr std::string_view kNotTypedOwnWindowActive =
    "Mean to key buffer: not typed, a window of this program is active";

// Types the text into the focused window of another program, character by character,
// without the blanks that align it in the list, then Enter. The configured decimal
// separator is put into `text` itself first. While one of the program's own windows or
// boxes is active nothing is typed (the keys would press its buttons) and the status
// line says so.
void TypeIntoKeyBuffer(std::string& text);

}  // namespace kantrel
