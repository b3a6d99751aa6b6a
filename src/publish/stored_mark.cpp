/*
 * Builds the topic filter a bench subscribes to for its stored marks, and parses a message under
 * it into a StoredMark. The topic's shape is checked first, and the flat JSON payload is read only
 * after that. A run that is not a non-empty string, or a count that is missing, negative or not an
 * integer, gives nullopt.
 */
#include "publish/stored_mark.h"

#include <charconv>
#include <fmt/format.h>

#include "core/flat_json.h"
#include "publish/mqtt_topic.h"

namespace kantrel {

namespace {

constexpr std::string_view kStoredLevel = "/stored/";

// A count must be a JSON number whose digits parse whole as an int64 of zero or more: "1200"
// passes, "12.5" stops at the dot and "-3" is below zero, so both give nullopt.
std::optional<std::int64_t> Count(const FlatJsonObject& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != FlatJsonValue::Kind::Number)
        return std::nullopt;
    const std::string& digits = found->second.digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::string StoredMarkPattern(std::string_view topicPrefix, std::string_view serial) {
    return fmt::format("{}/{}/stored/+", ValidTopicPrefix(topicPrefix), BenchTopicLevel(serial));
}

std::optional<StoredMark> ReadStoredMark(std::string_view topicPrefix, std::string_view topic,
                                         std::string_view payload) {
    const std::string prefix = ValidTopicPrefix(topicPrefix) + "/";
    if (!topic.starts_with(prefix))
        return std::nullopt;
    topic.remove_prefix(prefix.size());
    // After the prefix, the rest must read <bench>/stored/<run id>, for example
    // "D731-0001/stored/9f3c" gives the bench "D731-0001". A match at 0 means no bench level, and
    // another '/' after "/stored/" means more than one level after it. The run itself is taken
    // from the payload.
    const std::size_t stored = topic.find(kStoredLevel);
    if (stored == std::string_view::npos || stored == 0 ||
        topic.find('/', stored + kStoredLevel.size()) != std::string_view::npos)
        return std::nullopt;
    const FlatJsonResult json = ParseFlatJson(payload);
    if (!json.object)
        return std::nullopt;
    const auto run = json.object->find("run");
    const auto dataSets = Count(*json.object, "datasets");
    const auto tests = Count(*json.object, "tests");
    if (run == json.object->end() || run->second.kind != FlatJsonValue::Kind::String ||
        run->second.text.empty() || !dataSets || !tests)
        return std::nullopt;
    return StoredMark{std::string(topic.substr(0, stored)), run->second.text, *dataSets, *tests};
}

} // namespace kantrel
