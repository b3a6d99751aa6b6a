#pragma once

// The flat JSON objects the benches publish: one object whose values are strings, numbers,
// true, false or null. A nested object or array, a repeated key, text after the object and
// bytes that are no valid UTF-8 are refused with the reason, so that the collector can keep
// the message in its rejected table and say why.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kantrel {

struct FlatJsonValue {
    enum class Kind { Null, Bool, Number, String } kind = Kind::Null;
    bool flag = false;
    double number = 0.0;
    std::string text;   // a string's value
    std::string digits; // a number as written, to tell integers from fractions
};

// The fields in the order they came. An object holds a few dozen fields at most: a look-up
// walks them, which costs less than building a tree for every message.
class FlatJsonObject {
public:
    using Field = std::pair<std::string, FlatJsonValue>;
    using iterator = std::vector<Field>::iterator;
    using const_iterator = std::vector<Field>::const_iterator;

    iterator begin() { return fields_.begin(); }
    iterator end() { return fields_.end(); }
    const_iterator begin() const { return fields_.begin(); }
    const_iterator end() const { return fields_.end(); }
    std::size_t size() const { return fields_.size(); }
    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    // std::out_of_range when there is no such field.
    const FlatJsonValue& at(std::string_view key) const;
    // False (and nothing added) when the key is there already.
    bool Add(std::string&& key, FlatJsonValue&& value);

private:
    std::vector<Field> fields_;
};

struct FlatJsonResult {
    std::optional<FlatJsonObject> object;
    std::string error; // when there is no object
};

FlatJsonResult ParseFlatJson(std::string_view text);

// The kind in words, for reasons: "a string", "a number", ...
std::string_view FlatJsonKindText(FlatJsonValue::Kind kind);

} // namespace kantrel
