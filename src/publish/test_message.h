#pragma once

// A line of a tests file (recording/tests_file.h) as the JSON object that goes to the broker:
// the recorder's jsonl test object (files/test_results_text.h) plus a unique "id":
//
//   {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,...,
//    "unit":"N","id":"D731-0001/recording-2025-12-09_11-00-05-000Z/test-1"}
//
// The id is the device serial, the tests file's name without its ending and the line's
// number, so that a test sent twice has the same id both times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// `idPrefix`: DataSetIdPrefix (dataset_message.h) of the tests file's recording name.
// nullopt when the line is no JSON object.
std::optional<std::string> TestResultMessage(std::string_view line, std::string_view idPrefix,
                                             std::int64_t lineNumber);

} // namespace kantrel
