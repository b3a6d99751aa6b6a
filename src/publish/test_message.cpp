/*
 * Turns one line of a tests file into the message sent for it: the object's closing brace is
 * reopened, and an id and the run are appended before it is closed again.
 */
#include "publish/test_message.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "publish/dataset_message.h"

namespace kantrel {

std::optional<std::string> TestResultMessage(std::string_view line, std::string_view idPrefix,
                                             std::int64_t lineNumber) {
    // Trailing blanks and the CR of a CRLF line end are dropped before the braces are checked.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.remove_suffix(1);
    // The file holds the objects this program wrote; anything else is no test.
    if (line.size() < 2 || line.front() != '{' || line.back() != '}')
        return std::nullopt;
    line.remove_suffix(1);
    // With the last brace gone, a line of only '{' and blanks is an empty object and takes no
    // comma: {} becomes {"id":...,"run":...}, while {"a":1} becomes {"a":1,"id":...,"run":...}.
    const bool empty = line.find_first_not_of(" {") == std::string_view::npos;
    return fmt::format("{}{}\"id\":{},\"run\":{}}}", line, empty ? "" : ",",
                       JsonString(fmt::format("{}/test-{}", idPrefix, lineNumber)),
                       JsonString(RunIdOfIdPrefix(idPrefix)));
}

} // namespace kantrel
