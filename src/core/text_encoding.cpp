/*
 * Turns the bytes of a text file into UTF-8 text. Valid UTF-8 sequences are copied as they are,
 * and each other byte is read as Windows-1252. NextUtf8Sequence is the one check for a valid
 * sequence that decoding, validation and code point conversion all use. TextDecoder does the same
 * work across chunks: a sequence cut at a chunk's end waits in pending_ until the next Decode or
 * Finish. The rest converts between UTF-8 and Windows-1252, shortens UTF-8 at a character boundary
 * and counts characters.
 */
#include "core/text_encoding.h"

#include <algorithm>
#include <array>

namespace kantrel {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned codes map to the C1 controls of the
// same value, as Windows itself converts them.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendWindows1252(std::string& out, unsigned char c) {
    // Below 0x80 is ASCII, 0xA0..0xFF equal the code points of the same value (0xE9 becomes C3
    // A9), and only 0x80..0x9F go through the table, at index c - 0x80.
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else if (c < 0xA0)
        AppendUtf8(out, kHighControls[c - 0x80]);
    else
        AppendUtf8(out, c);
}

// The range of the second byte after a lead byte: it rules out overlong forms,
// surrogates and code points beyond U+10FFFF.
struct SecondByteRange {
    unsigned char low, high;
};
SecondByteRange SecondByteAfter(unsigned char lead) {
    switch (lead) {
    // Without these limits, E0 80 80 would be an overlong form of U+0000, and ED A0 80 would
    // decode to the surrogate U+D800.
    case 0xE0:
        return {0xA0, 0xBF};
    case 0xED:
        return {0x80, 0x9F};
    case 0xF0:
        return {0x90, 0xBF};
    case 0xF4:
        return {0x80, 0x8F};
    default:
        return {0x80, 0xBF};
    }
}

// Decodes from the start of data and returns how many bytes it took. Without `final`
// it stops in front of a sequence that the end of data cuts.
std::size_t DecodeAvailable(std::string_view data, bool final, std::string& out) {
    std::size_t i = 0;
    while (i < data.size()) {
        // The run of bytes below 0x80 is appended in one piece instead of byte by byte.
        const auto ascii = std::find_if(data.begin() + static_cast<std::ptrdiff_t>(i), data.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        const auto run = static_cast<std::size_t>(ascii - data.begin()) - i;
        out.append(data.substr(i, run));
        i += run;
        if (i == data.size())
            break;
        const Utf8Sequence s = NextUtf8Sequence(data.substr(i));
        if (s.kind == Utf8Sequence::Valid) {
            out.append(data.substr(i, s.length));
            i += s.length;
        } else if (s.kind == Utf8Sequence::Truncated && !final) {
            break;
        } else {
            // Only the one byte is converted and decoding resumes at the next. For E9 41, the 41
            // is no continuation byte, so E9 becomes U+00E9 and 41 stays 'A'.
            AppendWindows1252(out, static_cast<unsigned char>(data[i]));
            ++i;
        }
    }
    return i;
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Each continuation byte carries six bits under the 0x80 marker. For U+00E9: 0xE9 >> 6 = 3
        // gives C3, and 0xE9 & 0x3F = 0x29 gives A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string Utf8ToCodePoints(std::string_view text) {
    std::u32string out;
    while (!text.empty()) {
        const Utf8Sequence sequence = NextUtf8Sequence(text);
        const auto lead = static_cast<unsigned char>(text[0]);
        // An invalid byte becomes a code point of its own value, and the walk moves on by one
        // byte.
        if (sequence.kind != Utf8Sequence::Valid || sequence.length == 1) {
            out.push_back(lead);
            text.remove_prefix(1);
            continue;
        }
        // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9: 3, then (3
        // << 6) | 0x29 = 0xE9.
        char32_t cp = lead & (0x7F >> sequence.length);
        for (std::size_t k = 1; k < sequence.length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
        out.push_back(cp);
        text.remove_prefix(sequence.length);
    }
    return out;
}

Utf8Sequence NextUtf8Sequence(std::string_view bytes) {
    if (bytes.empty())
        return {Utf8Sequence::Truncated, 0};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return {Utf8Sequence::Valid, 1};
    // C0, C1, F5..FF and lone continuation bytes are Invalid with length 0, so callers step over
    // them one byte at a time.
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return {Utf8Sequence::Invalid, 0};
    for (std::size_t k = 1; k < length; ++k) {
        // Truncated is reported only when every byte present so far was acceptable.
        if (k >= bytes.size())
            return {Utf8Sequence::Truncated, 0};
        const auto c = static_cast<unsigned char>(bytes[k]);
        const SecondByteRange range = k == 1 ? SecondByteAfter(lead) : SecondByteRange{0x80, 0xBF};
        if (!IsUtf8ContinuationByte(static_cast<char>(c)) || c < range.low || c > range.high)
            return {Utf8Sequence::Invalid, 0};
    }
    return {Utf8Sequence::Valid, length};
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Utf8Sequence sequence = NextUtf8Sequence(bytes);
        if (sequence.kind != Utf8Sequence::Valid)
            return false;
        bytes.remove_prefix(sequence.length);
    }
    return true;
}

void TextDecoder::Decode(std::string_view bytes, std::string& out) {
    if (!pending_.empty()) {
        // The cut sequence and enough of the new bytes to finish it.
        const std::size_t added = std::min<std::size_t>(bytes.size(), 4);
        const std::string joined = pending_ + std::string(bytes.substr(0, added));
        const std::size_t used = DecodeAvailable(joined, false, out);
        // This happens only when the new chunk is shorter than the rest of the sequence, so the
        // whole chunk is now in joined and is kept.
        if (used < pending_.size()) {
            pending_ = joined.substr(used);
            return;
        }
        // For pending E2 and new bytes 82 AC 41 42, joined is E2 82 AC 41 and used is 4, so three
        // new bytes are dropped and 42 remains.
        bytes.remove_prefix(used - pending_.size());
        pending_.clear();
    }
    const std::size_t used = DecodeAvailable(bytes, false, out);
    pending_ = std::string(bytes.substr(used));
}

void TextDecoder::Finish(std::string& out) {
    // With `final`, the cut bytes become Windows-1252 characters instead of being lost.
    DecodeAvailable(pending_, true, out);
    pending_.clear();
}

std::string DecodeTextFile(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    DecodeAvailable(bytes, true, out);
    return out;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // text[cut] is the first byte left out; stepping back over continuation bytes keeps a
    // character whole. For "é" (C3 A9) with maxBytes 1, the result is empty.
    while (cut > 0 && IsUtf8ContinuationByte(text[cut]))
        --cut;
    return text.substr(0, cut);
}

std::size_t CountUtf8Characters(std::string_view text) {
    // Each invalid byte counts as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsUtf8ContinuationByte(c); }));
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        AppendWindows1252(out, static_cast<unsigned char>(c));
    return out;
}

std::string Utf8ToWindows1252(std::string_view utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (const char32_t c : Utf8ToCodePoints(utf8)) {
        // A code point the table lacks becomes '?'.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes.push_back(static_cast<char>(c));
            continue;
        }
        const auto high = std::find(kHighControls.begin(), kHighControls.end(), c);
        bytes.push_back(
            high == kHighControls.end() ? '?' : static_cast<char>(0x80 + (high - kHighControls.begin())));
    }
    return bytes;
}

} // namespace kantrel
