#pragma once

// A line of a tests file (recording/tests_file.h) as the JSON object that goes to the broker:
// the recorder's jsonl test object (files/test_results_text.h) plus a unique "id":
//
//   {"type":"test","number":1,"start":"2025-12-09T12:00:00.001+01:00","peak":812.5,...,
//    "unit":"N","id":"D731-0001/5be0c41d9a7e2f36/test-1","run":"5be0c41d9a7e2f36"}
//
// The id is the device serial (as its topic level), the tests file's run id and the
// line's number, so that a test sent twice has the same id both times and two benches
// never share one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// `idPrefix`: DataSetIdPrefix (dataset_message.h) of the serial and the tests file's run id.
// nullopt when the line is no JSON object.
std::optional<std::string> TestResultMessage(std::string_view line, std::string_view idPrefix,
                                             std::int64_t lineNumber);

} // namespace kantrel
