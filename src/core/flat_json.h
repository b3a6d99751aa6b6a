#pragma once

// The flat JSON objects the benches publish: one object whose values are strings, numbers,
// true, false or null. A nested object or array, a repeated key, text after the object and
// bytes that are no valid UTF-8 are refused with the reason, so that the collector can keep
// the message in its rejected table and say why.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

struct FlatJsonValue {
    enum class Kind { Null, Bool, Number, String } kind = Kind::Null;
    bool flag = false;
    double number = 0.0;
    std::string text;   // a string's value
    std::string digits; // a number as written, to tell integers from fractions
};

using FlatJsonObject = std::map<std::string, FlatJsonValue, std::less<>>;

struct FlatJsonResult {
    std::optional<FlatJsonObject> object;
    std::string error; // when there is no object
};

FlatJsonResult ParseFlatJson(std::string_view text);

// The kind in words, for reasons: "a string", "a number", ...
std::string_view FlatJsonKindText(FlatJsonValue::Kind kind);

} // namespace kantrel
