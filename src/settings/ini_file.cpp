/*
 * Reads INI bytes in UTF-8 or UTF-16 into named sections of kept lines, serves typed lookups and
 * edits, and turns the result back into bytes with the encoding and line ending it came with.
 * Parse fills sections_ and sectionIndex_ together through AddSection, and every lookup goes
 * through that index by lower-cased name. Load and Save wrap Parse and Serialize with the file
 * system, and Write refuses entries that Parse would not read back the same.
 */
#include "settings/ini_file.h"

#include <charconv>

#include "core/regular_file_read.h"
#include "core/text_encoding.h"

namespace kantrel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Folds only A to Z, so matching ignores case for ASCII letters alone; other bytes, UTF-8 ones
// included, compare as they are.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = LowerAscii(c);
    return lower;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](std::size_t i) -> char16_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate with a low one after it joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // The unit after an unpaired high surrogate is not consumed, so it is decoded on
                // its own next.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A lone low surrogate, or a high one with no unit after it, becomes U+FFFD.
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
    std::string out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    for (char32_t cp : Utf8ToCodePoints(text)) {
        // Code points above the 16-bit range become a surrogate pair: 0x1F600 minus 0x10000 is
        // 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::optional<int> ParseInteger(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // At least one digit must follow 0x; a bare "0x" stays base 10 and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars accepts a minus of its own, so a second sign, as in "--5", must be refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    // Hexadecimal texts up to 0xFFFFFFFF read as the 32-bit pattern they spell.
    if (base == 16 && !negative && value > 0x7FFFFFFFLL && value <= 0xFFFFFFFFLL)
        value -= 0x100000000LL;
    // Example: above, 0xFFFFFFFF became -1 and 0x80000000 became -2147483648; 0x100000000 and
    // 3000000000 are out of range and give nullopt.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    // Every byte up to 0x20 counts as blank, tab, CR and LF included; bytes of 0x80 and above are
    // kept.
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

IniFile IniFile::Parse(std::string_view bytes) {
    IniFile ini;
    std::string text;
    // Without a byte-order mark encoding_ stays Utf8, and the text is written back without one.
    if (bytes.starts_with(kUtf8Bom)) {
        ini.encoding_ = Encoding::Utf8Bom;
        text = DecodeTextFile(bytes.substr(kUtf8Bom.size()));
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xFE) {
        ini.encoding_ = Encoding::Utf16LeBom;
        text = Utf16ToUtf8(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        ini.encoding_ = Encoding::Utf16BeBom;
        text = Utf16ToUtf8(bytes.substr(2), true);
    } else {
        text = DecodeTextFile(bytes);
    }
    // One CR LF anywhere makes every line end in CR LF when written back.
    if (text.find("\r\n") != std::string::npos) ini.lineEnd_ = "\r\n";

    Section* current = nullptr;
    std::size_t pos = 0;
    // Using <= processes a last line without a line break, and an empty text as one empty line.
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = TrimBlanks(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

        // Blank lines and comments are dropped, so Serialize does not write them back.
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            const std::string_view name = line.substr(1, line.size() - 2);
            // A header repeated in any case continues the earlier section, whose first spelling of
            // the name is kept.
            current = ini.FindSection(name);
            if (current == nullptr)
                current = &ini.AddSection(name);
            continue;
        }
        if (current == nullptr) continue;  // before the first section
        // Split at the first "=": "a = b = c" gives key "a" and value "b = c".
        if (const auto eq = line.find('='); eq != std::string_view::npos) {
            current->lines.push_back(
                Line{true, std::string(TrimBlanks(line.substr(0, eq))), std::string(TrimBlanks(line.substr(eq + 1)))});
        } else {
            current->lines.push_back(Line{false, {}, std::string(line)});
        }
    }
    return ini;
}

IniFile::LoadResult IniFile::Load(const std::string& path) {
    // Missing leaves ok true with an empty file in UTF-8 with LF; Failed sets ok to false with the
    // cause and an empty file.
    LoadResult result;
    RegularFileBytes read = ReadRegularFile(path, kMaxIniFileBytes);
    switch (read.status) {
    case RegularFileBytes::Status::Missing:
        break; // a missing file reads as empty
    case RegularFileBytes::Status::Failed:
        result.ok = false;
        result.error = std::move(read.cause);
        break;
    case RegularFileBytes::Status::Ok:
        result.file = Parse(read.bytes);
        break;
    }
    return result;
}

SaveResult IniFile::Save(const std::string& path) const {
    return SaveFileReplacing(path, Serialize(), fileCalls(), kSettingsFileSave);
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
    const auto found = sectionIndex_.find(LowerAscii(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    const auto found = sectionIndex_.find(LowerAscii(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

IniFile::Section& IniFile::AddSection(std::string_view name) {
    // Callers add only names FindSection did not find, so emplace never meets an existing key; the
    // index gets the new section's position, which is sections_.size() before the push.
    sectionIndex_.emplace(LowerAscii(name), sections_.size());
    // push_back may move every section, so pointers from FindSection become invalid; Parse
    // reassigns current after each add.
    sections_.push_back(Section{std::string(name), {}});
    return sections_.back();
}

bool IniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return std::nullopt;
    // The first entry of the key wins, matching Write, which replaces the first.
    for (const Line& line : s->lines)
        if (line.isEntry && EqualsIgnoreCase(line.key, key)) return line.value;
    return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    auto value = Read(section, key);
    return value ? *value : std::string(def);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    auto value = Read(section, key);
    if (!value) return def;
    // A value that does not parse, such as "12abc", gives def.
    return ParseInteger(*value).value_or(def);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any nonzero integer is true: "2" is true, while "yes" is no integer and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::KeyReadsBack(std::string_view key) {
    // Each test matches a way Parse would read the line otherwise: it trims blanks, splits at "="
    // and breaks at CR or LF, a line starting with "[" may read as a header, and one starting with
    // ";" as a comment.
    return !key.empty() && TrimBlanks(key) == key && key.find_first_of("=\r\n") == std::string_view::npos &&
           key.front() != '[' && key.front() != ';';
}

bool IniFile::ValueReadsBack(std::string_view value) {
    return TrimBlanks(value) == value && value.find_first_of("\r\n") == std::string_view::npos;
}

bool IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    if (!KeyReadsBack(key) || !ValueReadsBack(value) ||
        section.find_first_of("\r\n") != std::string_view::npos)
        return false;
    Section* s = FindSection(section);
    if (s == nullptr)
        s = &AddSection(section);
    for (Line& line : s->lines) {
        if (line.isEntry && EqualsIgnoreCase(line.key, key)) {
            // The key is rewritten in the spelling given, so writing "mode" over "Mode" changes
            // its case in the file.
            line.key = std::string(key);
            line.value = std::string(value);
            return true;
        }
    }
    s->lines.push_back(Line{true, std::string(key), std::string(value)});
    return true;
}

std::string IniFile::Serialize() const {
    std::string text;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0) text += lineEnd_;
        text += "[" + sections_[i].name + "]" + lineEnd_;
        for (const Line& line : sections_[i].lines) {
            text += line.isEntry ? line.key + "=" + line.value : line.value;
            text += lineEnd_;
        }
    }
    switch (encoding_) {
    case Encoding::Utf8:
        return text;
    case Encoding::Utf8Bom:
        return std::string(kUtf8Bom) + text;
    case Encoding::Utf16LeBom:
        return "\xFF\xFE" + Utf8ToUtf16(text, false);
    case Encoding::Utf16BeBom:
        return "\xFE\xFF" + Utf8ToUtf16(text, true);
    }
    return text;
}

}  // namespace kantrel
