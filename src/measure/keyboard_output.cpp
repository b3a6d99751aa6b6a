/*
 * Keeps the keyboard-output settings in force and types a value text into another program's
 * focused window. TypeIntoKeyBuffer rewrites the separator in the caller's own text through
 * ToSettingSeparator, then stops when no keys can be sent or the program's own window is active;
 * otherwise it sends each code point with the configured pause and ends with Enter.
 */
#include "measure/keyboard_output.h"

#include <algorithm>
#include <string_view>

#include "core/ports.h"
#include "core/text_encoding.h"
#include "core/value_text.h"

namespace kantrel {

namespace {
// Not owned: the settings passed to UseKeyOutputSettings must outlive their time in force.
const KeyOutputSettings* inForce = nullptr;

// The list pads values with blanks to align them; the receiving program gets the number.
std::string_view WithoutAligningBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    // Example: " 12,5 " gives first 1 and last 4, so substr(1, 4) is "12,5".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
} // namespace

const KeyOutputSettings& keyOutputSettings() {
    static const KeyOutputSettings defaults;
    return inForce != nullptr ? *inForce : defaults;
}

void UseKeyOutputSettings(const KeyOutputSettings* settings) {
    inForce = settings;
}

void ToSettingSeparator(std::string& text) {
    const std::string& separator = keyOutputSettings().DecimalSeparator;
    if (separator.empty())
        return;
    ReplaceFirstOf(text, ",", ".", separator);
}

void TypeIntoKeyBuffer(std::string& text) {
    ToSettingSeparator(text);
    KeyInjector& k = keys();
    if (!k.Available()) {
        // Without an X11 display nothing can be typed; say so once and go on measuring.
        static bool told = false;
        if (!told) {
            told = true;
            window().SetStatusText("Typing into other programs is not available (no X11 display)");
        }
        return;
    }
    WindowPort& w = window();
    if (w.OwnWindowActive()) {
        w.SetStatusText(kNotTypedOwnWindowActive);
        return;
    }
    const std::u32string typed = Utf8ToCodePoints(WithoutAligningBlanks(text));
    // A negative delay from the settings counts as no pause.
    const int pause = std::max(0, keyOutputSettings().KeyBufDelayTimeMs);
    for (char32_t ch : typed) {
        k.SendKeyStroke(ch);
        k.Pause(pause);
    }
    k.SendEnter();
}

}  // namespace kantrel
