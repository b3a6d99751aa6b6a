/*
 * Parses one flat JSON object by hand, with a cursor that only moves forward. Object reads key,
 * ':' and value until no ',' follows, Value chooses the kind by the first byte, and Number and
 * String consume their tokens. The first fault stops the parse, and its reason carries the byte
 * offset reached. FlatJsonObject keeps the fields in arrival order and refuses a key it already
 * holds.
 */
#include "core/flat_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <stdexcept>

#include "core/json_text.h"

namespace kantrel {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    FlatJsonResult Object() {
        FlatJsonObject object;
        if (!Take('{'))
            return Fail("not a JSON object");
        // Take('}') at once accepts '{}' as empty; otherwise a pair must follow each ',', so
        // '{"a":1,}' fails with 'a key is no JSON string'.
        if (!Take('}')) {
            do {
                std::optional<std::string> key = String();
                if (!key)
                    return Fail("a key is no JSON string");
                if (!Take(':'))
                    return Fail(fmt::format("no ':' after the key \"{}\"", *key));
                // Value leaves its reason in error_ and returns nothing; Fail passes that reason
                // on with the offset.
                std::optional<FlatJsonValue> value = Value(*key);
                if (!value)
                    return Fail(error_);
                if (!object.Add(std::move(*key), std::move(*value)))
                    return Fail(fmt::format("the key \"{}\" comes twice", *key));
            } while (Take(','));
            if (!Take('}'))
                return Fail("the object does not end with '}'");
        }
        // Blanks after '}' are allowed, anything else is not: '{} x' fails with 'text after the
        // object (at byte 3)'.
        SkipBlanks();
        if (at_ != text_.size())
            return Fail("text after the object");
        return {std::move(object), {}};
    }

private:
    FlatJsonResult Fail(std::string why) { return {std::nullopt, fmt::format("{} (at byte {})", why, at_)}; }
    void SkipBlanks() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
            ++at_;
    }
    bool Take(char c) {
        SkipBlanks();
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }
    // Compares the bytes at at_ without skipping blanks; substr stops at the text's end, so a
    // cut-off 'tru' just fails to match.
    bool TakeWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    std::optional<FlatJsonValue> Value(const std::string& key) {
        SkipBlanks();
        FlatJsonValue value;
        if (at_ >= text_.size()) {
            error_ = fmt::format("no value for \"{}\"", key);
            return std::nullopt;
        }
        const char c = text_[at_];
        if (c == '"') {
            auto text = String();
            if (!text) {
                error_ = fmt::format("the value of \"{}\" is no JSON string", key);
                return std::nullopt;
            }
            value.kind = FlatJsonValue::Kind::String;
            value.text = std::move(*text);
        } else if (c == '{' || c == '[') {
            error_ = fmt::format("the value of \"{}\" is an {}: only flat objects are taken", key,
                                 c == '{' ? "object" : "array");
            return std::nullopt;
        } else if (TakeWord("null")) {
        } else if (TakeWord("true") || TakeWord("false")) {
            value.kind = FlatJsonValue::Kind::Bool;
            // Tells the two words by their last two bytes: 'true' ends in 'ue', 'false' in 'se',
            // so flag is set only for 'true'.
            value.flag = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else if (!Number(value)) {
            error_ = fmt::format("the value of \"{}\" is no JSON value", key);
            return std::nullopt;
        }
        return value;
    }

    // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool Number(FlatJsonValue& value) {
        // from marks the token's start, so the text exactly as written can be kept in digits.
        const std::size_t from = at_;
        const auto digits = [this] {
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > start;
        };
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        // A leading '0' stands alone, as the grammar wants: for '0.5' the zero is taken, then
        // '.5'; a lone '-' fails because digits() finds none.
        if (at_ < text_.size() && text_[at_] == '0')
            ++at_;
        else if (!digits())
            return false;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (!digits())
                return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (!digits())
                return false;
        }
        // The written form is kept before conversion: '1.0' and '1' give the same double but
        // differ here.
        value.digits = std::string(text_.substr(from, at_ - from));
        const auto [end, ec] =
            std::from_chars(value.digits.data(), value.digits.data() + value.digits.size(), value.number);
        if (ec != std::errc() || !std::isfinite(value.number))
            return false; // beyond the range of a double
        value.kind = FlatJsonValue::Kind::Number;
        return true;
    }

    // A string value; NUL, which JSON allows as \u0000, has no place in a text column.
    std::optional<std::string> String() {
        SkipBlanks();
        // The string is read at at_; one holding a NUL byte is then refused, whether it is a key
        // or a value.
        std::optional<std::string> text = ReadJsonString(text_, at_);
        if (text && text->find('\0') != std::string::npos)
            return std::nullopt;
        return text;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

} // namespace

FlatJsonObject::iterator FlatJsonObject::find(std::string_view key) {
    return std::find_if(fields_.begin(), fields_.end(),
                        [key](const Field& field) { return field.first == key; });
}

FlatJsonObject::const_iterator FlatJsonObject::find(std::string_view key) const {
    return std::find_if(fields_.begin(), fields_.end(),
                        [key](const Field& field) { return field.first == key; });
}

const FlatJsonValue& FlatJsonObject::at(std::string_view key) const {
    const auto field = find(key);
    if (field == end())
        throw std::out_of_range(fmt::format("no field \"{}\"", key));
    return field->second;
}

// Each Add walks all fields first, so n fields cost about n²/2 comparisons, small for a few dozen;
// room for 16 is reserved on the first field.
bool FlatJsonObject::Add(std::string&& key, FlatJsonValue&& value) {
    if (find(key) != end())
        return false;
    if (fields_.empty())
        fields_.reserve(16);
    fields_.emplace_back(std::move(key), std::move(value));
    return true;
}

FlatJsonResult ParseFlatJson(std::string_view text) {
    return Reader(text).Object();
}

std::string_view FlatJsonKindText(FlatJsonValue::Kind kind) {
    switch (kind) {
    case FlatJsonValue::Kind::Null:
        return "null";
    case FlatJsonValue::Kind::Bool:
        return "a boolean";
    case FlatJsonValue::Kind::Number:
        return "a number";
    case FlatJsonValue::Kind::String:
        return "a string";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "a value";
}

} // namespace kantrel
