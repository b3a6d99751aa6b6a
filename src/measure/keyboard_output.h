#pragma once

#include <string>
#include <string_view>

namespace kantrel {

// What the processing cycle and the keyboard output take from the settings file (its keys
// of the same names). The program's settings hold them (settings/settings.h) and put them
// in force when it starts; a program without them has the defaults below.
struct KeyOutputSettings {
    int useSelKeySingleShot = 0;  // not 0: the instrument's key types the mean (a data set)
    std::string DecimalSeparator; // one character (UTF-8); empty: no replacement
    bool WriteToKeyBuffer = false;
    int KeyDebounceTimeMs = 70;
    int KeyBufDelayTimeMs = 10;
};
const KeyOutputSettings& keyOutputSettings();
// The settings in force from now on; null restores the defaults.
void UseKeyOutputSettings(const KeyOutputSettings* settings);

// The first "," (else the first ".") becomes the configured DecimalSeparator; unchanged
// when the text has neither or no separator is configured.
void ToSettingSeparator(std::string& text);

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
