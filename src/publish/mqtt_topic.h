#pragma once

// Topics that brokers take, whatever the instrument or the settings hold. A topic is
// valid UTF-8 without NUL, its levels are separated by '/', and '#' and '+' are wildcards
// that no published topic may hold.
//
// A level made of a text the program does not choose (the instrument's serial, the host
// name) is escaped: '%', '#', '+', '/', control characters (NUL among them), a leading
// '$' (topics of the broker itself) and every byte that is no part of valid UTF-8 become
// "%XX" (two upper-case hex digits); everything else stays. Decoding each %XX gives the
// text back byte for byte: "BENCH#7" is sent as "BENCH%237".
//
// A topic prefix is the user's (--mqtt-topic, MqttTopic): it is checked, and a prefix
// with a problem is refused with its cause rather than changed.

#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// Longer prefixes are refused: topics hold at most 65535 bytes, and the serial and the
// leaf must fit behind the prefix.
inline constexpr std::size_t kMaxTopicPrefixBytes = 1024;

std::string TopicLevel(std::string_view text);

// The level that names a bench by its instrument's serial, in every topic of the bench
// (data sets, tests, status, stored marks), in its message ids and its client id: the
// serial without leading and trailing spaces, as TopicLevel; "unknown" for an instrument
// that reports none.
std::string BenchTopicLevel(std::string_view serial);

// `text` with control characters, the ASCII characters of `escape` and the bytes that are
// no valid UTF-8 written as %XX.
std::string PercentEscaped(std::string_view text, std::string_view escape);

// Why `prefix` cannot begin the topics, in words ("…takes a topic prefix without …"), or
// nullopt when it can.
std::optional<std::string> TopicPrefixProblem(std::string_view prefix);

// The prefix with what no topic may hold (wildcards, control characters, bytes that are
// no valid UTF-8) escaped as in TopicLevel; '/' and a checked prefix stay as they are.
std::string ValidTopicPrefix(std::string_view prefix);

} // namespace kantrel
