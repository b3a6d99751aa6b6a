#include <gtest/gtest.h>

#include "core/json_text.h"

namespace kantrel {
namespace {

// What the program writes it reads back as it was: a part, a station, a test's texts.
TEST(JsonStringText, WhatIsWrittenReadsBackAsItWas) {
    const struct {
        std::string text, decoded;
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"line\nreturn\rtab\t", "line\nreturn\rtab\t"},
        {std::string("nul\0and\x01\x1f", 10), std::string("nul\0and\x01\x1f", 10)},
        {"J\xC3\xBCrgen \xF0\x9F\x98\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
        {"\xB5m", "\xC2\xB5m"}, // a single-byte code page is written as UTF-8
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoded);
        EXPECT_EQ(ParseJsonString(JsonString(c.text)), c.decoded);
    }
}

TEST(JsonStringText, EscapesAreJsonsAndNothingElse) {
    const struct {
        const char* json;
        std::optional<std::string> decoded;
    } cases[] = {
        {R"("\u00e9\ud83d\ude00\/\b\f")", "\xC3\xA9\xF0\x9F\x98\x80/\b\f"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\ud83d")", std::nullopt},       // a lone high surrogate
        {R"("\ude00")", std::nullopt},       // a lone low surrogate
        {R"("\ud83d\u0041")", std::nullopt}, // a high surrogate without its low one
        {R"("\u00g9")", std::nullopt},
        {R"("\u00")", std::nullopt},
        {R"("\x41")", std::nullopt},
        {"\"raw\nline\"", std::nullopt}, // control characters are escaped in JSON
        {"\"\xff\"", std::nullopt},      // no UTF-8
        {"\"\xC3\xA9\\n\xC3\"", std::nullopt},
        {R"("open)", std::nullopt},
        {R"("a"b)", std::nullopt}, // more than one string
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ParseJsonString(c.json), c.decoded);
    }
}

} // namespace
} // namespace kantrel
