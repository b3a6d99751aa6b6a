/*
 * Reads one received MQTT message into a database row or a rejection with its reason. The topic
 * yields the bench, its serial level and the leaf that picks the table. The payload is parsed as
 * flat JSON and each field is found in a per-table look-up of columns. Data sets and tests are
 * checked against their id, and each value is converted to its column's type. A row gets one cell
 * per column, collector-filled ones included, so cell i belongs to column i.
 */
#include "collect/collected_message.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <unordered_map>

#include "core/flat_json.h"
#include "collect/instant_text.h"
#include "core/text_encoding.h"

namespace kantrel {

namespace {

struct TopicParts {
    std::string_view bench, serialLevel, leaf;
};

// The leaf is the last level, the bench everything before it and the serial the bench's last
// level: "kantrel731/lab/A17/datasets" gives bench "kantrel731/lab/A17", serial "A17", leaf
// "datasets"; a topic without '/', or whose last '/' is its first character, names no bench.
std::optional<TopicParts> SplitTopic(std::string_view topic) {
    const std::size_t leafAt = topic.rfind('/');
    if (leafAt == std::string_view::npos || leafAt == 0)
        return std::nullopt;
    const std::string_view bench = topic.substr(0, leafAt);
    const std::size_t serialAt = bench.rfind('/');
    const std::string_view serial = serialAt == std::string_view::npos ? bench : bench.substr(serialAt + 1);
    return TopicParts{bench, serial, topic.substr(leafAt + 1)};
}

struct IdParts {
    std::string_view serialLevel, runId;
    std::int64_t line = 0;
};

std::optional<IdParts> SplitId(std::string_view id, std::string_view linePrefix) {
    const std::size_t lineAt = id.rfind('/');
    if (lineAt == std::string_view::npos)
        return std::nullopt;
    const std::size_t runAt = id.rfind('/', lineAt - (lineAt > 0 ? 1 : 0));
    if (runAt == std::string_view::npos || lineAt == 0 || runAt + 1 >= lineAt)
        return std::nullopt;
    std::string_view lineText = id.substr(lineAt + 1);
    if (!lineText.starts_with(linePrefix))
        return std::nullopt;
    lineText.remove_prefix(linePrefix.size());
    IdParts parts{id.substr(0, runAt), id.substr(runAt + 1, lineAt - runAt - 1)};
    const auto [end, ec] = std::from_chars(lineText.data(), lineText.data() + lineText.size(), parts.line);
    if (lineText.empty() || lineText[0] == '0' || ec != std::errc() ||
        end != lineText.data() + lineText.size() || parts.line < 1)
        return std::nullopt;
    return parts;
}

// A JSON number that is a whole number within the range of a 64-bit integer.
std::optional<std::int64_t> WholeNumber(const FlatJsonValue& value) {
    std::int64_t whole = 0;
    const std::string& digits = value.digits;
    // The digits text is tried first, as an integer it is exact where the double may have rounded;
    // otherwise the 9.0e18 bound keeps the cast below 2^63, where it would be undefined, so
    // 9223372036854775808 fails both ways, as do NaN and infinities.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
    if (ec == std::errc() && end == digits.data() + digits.size())
        return whole;
    // "12.0" or "1e3": whole, though not written as an integer
    if (std::trunc(value.number) == value.number && std::fabs(value.number) < 9.0e18)
        return static_cast<std::int64_t>(value.number);
    return std::nullopt;
}

std::string_view TypeWanted(ColumnType type) {
    switch (type) {
    case ColumnType::Text:
        return "a string";
    case ColumnType::Real:
        return "a number";
    case ColumnType::Integer:
        return "a whole number";
    case ColumnType::Instant:
        return "an ISO 8601 instant with its offset";
    case ColumnType::Boolean:
        return "true or false";
    }
    return "a value";
}

// The cell of a field, or why the value does not fit the column.
// The text of a string value moves into its cell.
std::variant<Cell, std::string> FieldCell(const Column& column, FlatJsonValue& value) {
    using Kind = FlatJsonValue::Kind;
    // Names the field, the type wanted and the JSON kind found.
    const auto wrong = [&] {
        return fmt::format("\"{}\" must be {}, not {}", column.field, TypeWanted(column.type),
                           FlatJsonKindText(value.kind));
    };
    if (value.kind == Kind::Null)
        return Cell{};
    switch (column.type) {
    case ColumnType::Text:
        if (value.kind != Kind::String)
            return wrong();
        // The text is moved out, so the parsed object no longer holds it after this.
        return Cell{std::move(value.text)};
    case ColumnType::Real:
        if (value.kind != Kind::Number)
            return wrong();
        return Cell{value.number};
    case ColumnType::Integer:
        if (value.kind != Kind::Number)
            return wrong();
        if (const auto whole = WholeNumber(value))
            return Cell{*whole};
        // A fraction or a number beyond int64 is refused with its digits, e.g. 12.5 for
        // "timeToPeakMs".
        return fmt::format("\"{}\" must be a whole number, not {}", column.field, value.digits);
    case ColumnType::Instant:
        if (value.kind != Kind::String)
            return wrong();
        // The cell holds NormalizedInstant's text, not the text as sent.
        if (auto instant = NormalizedInstant(value.text))
            return Cell{std::move(*instant)};
        return fmt::format("\"{}\" is no instant: \"{}\"", column.field, value.text);
    case ColumnType::Boolean:
        if (value.kind != Kind::Bool)
            return wrong();
        return Cell{value.flag};
    }
    return wrong();
}

CollectedMessage Rejected(std::string reason) {
    CollectedMessage message;
    message.kind = CollectedMessage::Kind::Rejected;
    message.reason = std::move(reason);
    return message;
}

// The column each field of a table's messages fills: its index in Columns(table), or
// kExtraField for "type" and "run". Made once: a message is read by one look-up per field.
constexpr int kExtraField = -1;
using FieldColumns = std::unordered_map<std::string_view, int>;

// Only Field columns get entries, so a message field named after a collector-filled column, such
// as "bench" or "line", is unknown.
FieldColumns MakeFieldColumns(Table table) {
    FieldColumns fields;
    const auto columns = Columns(table);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].source == ColumnSource::Field)
            fields.emplace(columns[i].field, static_cast<int>(i));
    for (const std::string_view extra : ExtraFields(table))
        fields.emplace(extra, kExtraField);
    return fields;
}

const FieldColumns& FieldColumnsOf(Table table) {
    // Indexed by the enum's value, so the array must keep the enum's order DataSets, Tests,
    // Benches; the function-local static is built once, on first use, and C++11 makes that start
    // thread-safe.
    static const FieldColumns kFields[] = {MakeFieldColumns(Table::DataSets), MakeFieldColumns(Table::Tests),
                                           MakeFieldColumns(Table::Benches)};
    return kFields[static_cast<int>(table)];
}

// Each column's value in the message (null where the message has none); the first field no
// column takes, in the object's order, when there is one.
struct ValuesByColumn {
    std::vector<FlatJsonValue*> values;
    std::optional<std::string_view> unknown;
};

ValuesByColumn SortedByColumn(Table table, FlatJsonObject& object) {
    const FieldColumns& fields = FieldColumnsOf(table);
    ValuesByColumn sorted;
    sorted.values.assign(Columns(table).size(), nullptr);
    // Walks the message in its own order and stops at the first unknown key, leaving later values
    // unfilled; "type" and "run" pass without a place. The pointers point into object, which must
    // outlive them.
    for (auto& [key, value] : object) {
        const auto field = fields.find(key);
        if (field == fields.end()) {
            sorted.unknown = key;
            return sorted;
        }
        if (field->second != kExtraField)
            sorted.values[static_cast<std::size_t>(field->second)] = &value;
    }
    return sorted;
}

// "type", "run" and the id of a data set or test: the id's parts, or why not.
std::variant<IdParts, std::string> CheckIdentity(Table table, const FlatJsonObject& object,
                                                 std::string_view serialLevel) {
    const bool tests = table == Table::Tests;
    const std::string_view type = tests ? "test" : "dataset";
    // "type" has no column but is required: a data set must say exactly "dataset" and a test
    // "test".
    const auto typeField = object.find("type");
    if (typeField == object.end() || typeField->second.kind != FlatJsonValue::Kind::String ||
        typeField->second.text != type)
        return fmt::format("\"type\" must be \"{}\"", type);
    const auto idField = object.find("id");
    if (idField == object.end() || idField->second.kind != FlatJsonValue::Kind::String)
        return std::string("\"id\" must be a string");
    const std::string& id = idField->second.text;
    const auto parts = SplitId(id, tests ? "test-" : "");
    if (!parts)
        return fmt::format("\"id\" is not <serial>/<run id>/{}<line>: \"{}\"", tests ? "test-" : "", id);
    // The id's serial is compared with the topic level as it stands, before percent-decoding, so
    // both must be written the same way.
    if (parts->serialLevel != serialLevel)
        return fmt::format("\"id\" \"{}\" names another bench than the topic's serial \"{}\"", id,
                           serialLevel);
    // "run" may be left out; when present it must repeat the id's run id.
    const auto runField = object.find("run");
    if (runField != object.end() &&
        (runField->second.kind != FlatJsonValue::Kind::String || runField->second.text != parts->runId))
        return fmt::format("\"run\" must be the run id of the id, \"{}\"", parts->runId);
    return *parts;
}

// pass from the verdict for a test that does not say it.
void DerivePass(CollectedRow& row) {
    // Finds both columns by name on each call, so it does not depend on their positions in
    // kTestColumns.
    const auto columns = Columns(Table::Tests);
    std::size_t passAt = 0, verdictAt = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == "pass")
            passAt = i;
        if (columns[i].name == "verdict")
            verdictAt = i;
    }
    if (!std::holds_alternative<std::monostate>(row.cells[passAt]))
        return;
    // Only a missing or null pass is filled: "PASS" gives true, any other verdict text ("pass"
    // included) false, and without a verdict pass stays empty.
    if (const auto* verdict = std::get_if<std::string>(&row.cells[verdictAt]))
        row.cells[passAt] = *verdict == "PASS";
}

} // namespace

std::string DecodedTopicLevel(std::string_view level) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string text;
    // Decodes %XX with hex digits of either case and keeps a '%' without two after it: "A%2f17"
    // gives "A/17", "50%" stays; "%FF" (no UTF-8) or "%00" (a NUL) leaves the whole level
    // undecoded.
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] == '%' && i + 2 < level.size() && hex(level[i + 1]) >= 0 && hex(level[i + 2]) >= 0) {
            text += static_cast<char>(hex(level[i + 1]) * 16 + hex(level[i + 2]));
            i += 2;
        } else {
            text += level[i];
        }
    }
    // A serial of bytes that are no text (no UTF-8, a NUL) stays as its level: a text
    // column takes neither.
    if (!IsValidUtf8(text) || text.find('\0') != std::string::npos)
        return std::string(level);
    return text;
}

CollectedMessage ReadCollectedMessage(std::string_view topic, std::string_view payload,
                                      std::string_view receivedAt) {
    const auto parts = SplitTopic(topic);
    if (!parts)
        return Rejected("the topic names no bench");
    Table table;
    if (parts->leaf == "datasets")
        table = Table::DataSets;
    else if (parts->leaf == "tests")
        table = Table::Tests;
    else if (parts->leaf == "status")
        table = Table::Benches;
    else
        return {}; // another leaf (live values, stored marks): not ours to keep
    if (table == Table::Benches && payload.empty())
        return {}; // a retained status cleared
    FlatJsonResult json = ParseFlatJson(payload);
    if (!json.object)
        return Rejected("not a flat JSON object: " + json.error);
    FlatJsonObject& object = *json.object;
    // Unknown fields are refused before the identity check, so a message with both faults is
    // rejected for the field.
    const ValuesByColumn byColumn = SortedByColumn(table, object);
    if (byColumn.unknown)
        return Rejected(fmt::format("unknown field \"{}\"", *byColumn.unknown));

    CollectedMessage message;
    message.kind = CollectedMessage::Kind::Row;
    CollectedRow& row = message.row;
    row.table = table;
    // bench keeps the topic's levels as sent, while serial is decoded.
    row.bench = std::string(parts->bench);
    row.serial = DecodedTopicLevel(parts->serialLevel);
    if (table != Table::Benches) {
        auto identity = CheckIdentity(table, object, parts->serialLevel);
        if (auto* why = std::get_if<std::string>(&identity))
            return Rejected(std::move(*why));
        const IdParts& id = std::get<IdParts>(identity);
        row.runId = std::string(id.runId);
        row.line = id.line;
    }
    const auto columns = Columns(table);
    row.cells.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = columns[i];
        // Collector-filled cells do not look at the message; received_at is stored as given,
        // without NormalizedInstant.
        switch (column.source) {
        case ColumnSource::Bench:
            row.cells.emplace_back(row.bench);
            continue;
        case ColumnSource::Serial:
            row.cells.emplace_back(row.serial);
            continue;
        case ColumnSource::RunId:
            row.cells.emplace_back(row.runId);
            continue;
        case ColumnSource::Line:
            row.cells.emplace_back(row.line);
            continue;
        case ColumnSource::ReceivedAt:
            row.cells.emplace_back(std::string(receivedAt));
            continue;
        case ColumnSource::Field:
            break;
        }
        FlatJsonValue* value = byColumn.values[i];
        // Absent and null count alike: a required field fails either way, and any other, such as a
        // data set's "min", gets an empty cell.
        if (value == nullptr || value->kind == FlatJsonValue::Kind::Null) {
            if (column.required)
                return Rejected(fmt::format("the field \"{}\" is missing", column.field));
            row.cells.emplace_back();
            continue;
        }
        auto cell = FieldCell(column, *value);
        if (auto* why = std::get_if<std::string>(&cell))
            return Rejected(std::move(*why));
        // Each column adds exactly one cell or ends in a rejection, so cells[i] belongs to
        // Columns(table)[i], which DerivePass relies on.
        row.cells.push_back(std::move(std::get<Cell>(cell)));
    }
    // Runs after the loop, once both the verdict and pass cells exist.
    if (table == Table::Tests)
        DerivePass(row);
    return message;
}

} // namespace kantrel
