#include <gtest/gtest.h>

#include "measure/keyboard_output.h"
#include "settings/settings.h"
#include "support/fake_ports.h"

namespace kantrel {
namespace {

// The list's aligning blanks are not typed: in a spreadsheet cell or a form field a blank
// before the number makes it text, and in this program's own window it pressed buttons.
TEST(TypeIntoKeyBuffer, TypesEachCharacterWithAPauseThenEnter) {
    test::PortsScope scope;
    settings.KeyBufDelayTimeMs = 10;
    struct Case {
        std::string text, separator, changed;
        std::u32string typed;
    } cases[] = {
        {" 123,5", ".", " 123.5", U"123.5\n"},
        {" 15000", ".", " 15000", U"15000\n"}, // no separator: unchanged
        {" -0.25", ",", " -0,25", U"-0,25\n"},
        {"  7.5  ", ".", "  7.5  ", U"7.5\n"},
        {"", ".", "", U"\n"}, // only Enter
        {"   ", ".", "   ", U"\n"},
        {" 1,5\xC2\xB5", ".", " 1.5\xC2\xB5", U"1.5\u00B5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scope.keys.strokes.clear();
        scope.keys.pauses.clear();
        settings.DecimalSeparator = c.separator;
        std::string text = c.text;
        TypeIntoKeyBuffer(text);
        EXPECT_EQ(text, c.changed);
        EXPECT_EQ(scope.keys.strokes, c.typed);
        EXPECT_EQ(scope.keys.pauses, std::vector<int>(c.typed.size() - 1, 10));  // none after Enter
    }
}

TEST(TypeIntoKeyBuffer, WithoutADisplaySaysSoOnceAndGoesOn) {
    test::PortsScope scope;
    scope.keys.available = false;
    settings.DecimalSeparator = ".";
    std::string text = " 1,5";
    TypeIntoKeyBuffer(text);
    TypeIntoKeyBuffer(text);
    EXPECT_EQ(text, " 1.5");
    EXPECT_TRUE(scope.keys.strokes.empty());
    EXPECT_EQ(scope.window.statusTexts.size(), 1u);
}

// The keys go to whatever has the keyboard; in the program's own window they pressed its
// buttons (zero, clear peaks, the recovery box's Open).
TEST(TypeIntoKeyBuffer, WhileAWindowOfTheProgramIsActiveTypesNothingAndSaysSo) {
    test::PortsScope scope;
    settings.DecimalSeparator = ".";
    scope.window.ownWindowActive = true;
    std::string text = " 1,5";
    TypeIntoKeyBuffer(text);
    EXPECT_TRUE(scope.keys.strokes.empty());
    EXPECT_EQ(scope.window.statusTexts, std::vector<std::string>{std::string(kNotTypedOwnWindowActive)});
    scope.window.ownWindowActive = false;
    TypeIntoKeyBuffer(text);
    EXPECT_EQ(scope.keys.strokes, U"1.5\n");
}

}  // namespace
}  // namespace kantrel
