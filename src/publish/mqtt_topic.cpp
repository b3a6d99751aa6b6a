/*
 * Turns texts the program does not choose into MQTT topic levels, and checks or escapes user
 * prefixes. PercentEscaped walks the text one UTF-8 sequence at a time and writes each invalid
 * byte, control character or listed ASCII character as %XX. TopicLevel and ValidTopicPrefix differ
 * only in the characters they list; both then escape a leading '$'. TopicPrefixProblem refuses a
 * prefix rather than repairing it.
 */
#include "publish/mqtt_topic.h"

#include <fmt/format.h>

#include "core/text_encoding.h"

namespace kantrel {

namespace {

// Bytes below 0x20 and DEL; the cast keeps bytes from 0x80 up from counting as negative, so they
// are never control characters here.
bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

void AppendEscaped(std::string& out, char c) {
    // The cast to unsigned char makes byte 0xC3 come out as "%C3" rather than a sign-extended
    // value.
    fmt::format_to(std::back_inserter(out), "%{:02X}", static_cast<unsigned char>(c));
}

// A leading '$' marks the broker's own topics.
std::string WithoutLeadingDollar(std::string escaped) {
    // Only the first character is replaced: "$SYS" becomes "%24SYS".
    if (escaped.starts_with('$'))
        escaped.replace(0, 1, "%24");
    return escaped;
}

} // namespace

std::string PercentEscaped(std::string_view text, std::string_view escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = NextUtf8Sequence(text.substr(at));
        // A byte that begins no valid sequence is escaped on its own, and the scan tries again at
        // the next byte.
        if (sequence.kind != Utf8Sequence::Valid) {
            AppendEscaped(out, text[at++]);
            continue;
        }
        // Only single-byte sequences are checked, since a multibyte UTF-8 sequence holds no ASCII
        // byte: in "BENCH#7" the '#' becomes "%23".
        if (sequence.length == 1 && (IsControl(text[at]) || escape.find(text[at]) != std::string_view::npos))
            AppendEscaped(out, text[at]);
        else
            out.append(text.substr(at, sequence.length));
        at += sequence.length;
    }
    return out;
}

std::string TopicLevel(std::string_view text) {
    return WithoutLeadingDollar(PercentEscaped(text, "%#+/"));
}

std::string BenchTopicLevel(std::string_view serial) {
    // Only spaces are trimmed: " A/B " becomes "A%2FB", and "   " becomes "unknown".
    while (!serial.empty() && serial.front() == ' ')
        serial.remove_prefix(1);
    while (!serial.empty() && serial.back() == ' ')
        serial.remove_suffix(1);
    return serial.empty() ? std::string("unknown") : TopicLevel(serial);
}

std::string ValidTopicPrefix(std::string_view prefix) {
    return WithoutLeadingDollar(PercentEscaped(prefix, "#+"));
}

std::optional<std::string> TopicPrefixProblem(std::string_view prefix) {
    if (prefix.empty())
        return "an empty topic prefix names no topic";
    if (prefix.find_first_of("#+") != std::string_view::npos)
        return "a topic prefix cannot hold the wildcards # and +";
    for (const char c : prefix)
        if (IsControl(c))
            return "a topic prefix cannot hold control characters (NUL, line ends, tabs)";
    if (!IsValidUtf8(prefix))
        return "a topic prefix must be UTF-8 text";
    // The length is counted in bytes, not characters.
    if (prefix.size() > kMaxTopicPrefixBytes)
        return fmt::format("a topic prefix can be at most {} bytes long, not {}", kMaxTopicPrefixBytes,
                           prefix.size());
    if (prefix.front() == '$')
        return "a topic beginning with $ belongs to the broker";
    return std::nullopt;
}

} // namespace kantrel
