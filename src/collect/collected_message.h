#pragma once

// A message from a bench, read into the row it becomes in the lab database, or why it
// cannot become one. Pure: the topic and the payload in, the row out.
//
// Topics (the publisher's, mqtt_publisher.h): "<prefix>/<serial>/datasets",
// "<prefix>/<serial>/tests" and "<prefix>/<serial>/status"; the bench is the topic without
// its last level, the serial its last level with the %XX escapes decoded.
//
// A data set or test message must be a flat JSON object (flat_json.h) of the fields the
// table's columns name (collect_schema.h) plus "type" and "run"; its "id" must be
// "<serial level>/<run id>/<line>" ("test-<line>" for tests) with the serial level of its
// topic, its "type" "dataset" or "test" and a "run", where given, the id's. A field of the
// wrong type, a field no column takes or a required field that is missing rejects the
// message with the field's name. A test without "pass" gets it from its verdict (PASS
// passes, any other verdict fails, none leaves it empty).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collect/collect_schema.h"

namespace kantrel {

using Cell = std::variant<std::monostate, std::string, double, std::int64_t, bool>;

// A row of data_sets, tests or benches, its cells in the order of Columns(table).
struct CollectedRow {
    Table table = Table::DataSets;
    std::string bench;
    std::string serial;    // the bench's serial, decoded from its topic level
    std::string runId;     // data sets and tests
    std::int64_t line = 0; // data sets and tests: the line number of the id
    std::vector<Cell> cells;
};

struct CollectedMessage {
    enum class Kind { Row, Rejected, Ignored } kind = Kind::Ignored;
    CollectedRow row;   // Row
    std::string reason; // Rejected
};

// `receivedAt`: the instant text of the collector's clock (instant_text.h).
CollectedMessage ReadCollectedMessage(std::string_view topic, std::string_view payload,
                                      std::string_view receivedAt);

// The topic level with its %XX escapes decoded (mqtt_topic.h writes them); the level as it is
// when the decoded bytes are no UTF-8 text or hold a NUL.
std::string DecodedTopicLevel(std::string_view level);

} // namespace kantrel
