#include "core/flat_json.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "core/text_encoding.h"

namespace kantrel {

namespace {

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    FlatJsonResult Object() {
        FlatJsonObject object;
        if (!Take('{'))
            return Fail("not a JSON object");
        if (!Take('}')) {
            do {
                std::optional<std::string> key = String();
                if (!key)
                    return Fail("a key is no JSON string");
                if (!Take(':'))
                    return Fail(fmt::format("no ':' after the key \"{}\"", *key));
                std::optional<FlatJsonValue> value = Value(*key);
                if (!value)
                    return Fail(error_);
                if (!object.emplace(*key, std::move(*value)).second)
                    return Fail(fmt::format("the key \"{}\" comes twice", *key));
            } while (Take(','));
            if (!Take('}'))
                return Fail("the object does not end with '}'");
        }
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
            value.flag = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
        } else if (!Number(value)) {
            error_ = fmt::format("the value of \"{}\" is no JSON value", key);
            return std::nullopt;
        }
        return value;
    }

    // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool Number(FlatJsonValue& value) {
        const std::size_t from = at_;
        const auto digits = [this] {
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ > start;
        };
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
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
        value.digits = std::string(text_.substr(from, at_ - from));
        const auto [end, ec] =
            std::from_chars(value.digits.data(), value.digits.data() + value.digits.size(), value.number);
        if (ec != std::errc() || !std::isfinite(value.number))
            return false; // beyond the range of a double
        value.kind = FlatJsonValue::Kind::Number;
        return true;
    }

    unsigned Hex4() {
        if (text_.size() - at_ < 4)
            return 0x110000;
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<unsigned>(c - 'A' + 10);
            else
                return 0x110000;
        }
        return code;
    }

    std::optional<std::string> String() {
        if (!Take('"'))
            return std::nullopt;
        // Most strings hold no escape: what comes before the first quote or backslash is
        // taken whole, and checked as UTF-8 only when it is not plain ASCII.
        const std::size_t from = at_;
        bool ascii = true;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ascii = ascii && c < 0x80;
            ++at_;
        }
        std::string out(text_.substr(from, at_ - from));
        if (at_ < text_.size() && text_[at_] == '"') {
            ++at_;
            return ascii || IsValidUtf8(out) ? std::optional(std::move(out)) : std::nullopt;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return IsValidUtf8(out) ? std::optional(std::move(out)) : std::nullopt;
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            const char e = text_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = Hex4();
                if (code >= 0xD800 && code < 0xDC00) {
                    if (!TakeWord("\\u"))
                        return std::nullopt;
                    const unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        return std::nullopt;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return std::nullopt;
                }
                if (code > 0x10FFFF || code == 0)
                    return std::nullopt; // NUL has no place in a text column
                AppendUtf8(out, code);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

} // namespace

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
    return "a value";
}

} // namespace kantrel
