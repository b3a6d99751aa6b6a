#pragma once

// The lab database's schema, one for PostgreSQL and SQLite, made from one table of columns
// per table so that the two cannot drift apart:
//
//   schema_version  version: the schema's version (one row); the collector makes the tables
//                   of an empty database and upgrades an older one step by step
//   benches         bench (the topic below which a bench publishes, "<prefix>/<serial>",
//                   primary key), serial, the last status message's fields, status_at
//   runs            bench + run_id (primary key): a recording or a tests file of a bench,
//                   with datasets_stored / tests_stored, the highest line number up to
//                   which every line is stored (the "stored" mark), first_seen, last_seen
//   data_sets       id (the message's id, primary key), bench, run_id, line, the values
//   tests           id (the message's id, primary key), bench, run_id, line, the figures,
//                   the limits, the verdict and pass
//   rejected        messages that could not be stored: received_at, topic, payload (the
//                   bytes as they came), reason
//
// Types: an instant is a timestamptz in PostgreSQL and ISO 8601 text in UTC in SQLite
// (instant_text.h); a number is double precision / REAL, a count bigint / INTEGER, pass a
// boolean / INTEGER 0 or 1, the payload bytea / BLOB.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kantrel {

enum class ColumnType { Text, Real, Integer, Instant, Boolean };

// Where a column's value comes from: a field of the message, or the collector.
enum class ColumnSource { Field, Bench, Serial, RunId, Line, ReceivedAt };

struct Column {
    std::string_view name;
    ColumnType type;
    ColumnSource source = ColumnSource::Field;
    std::string_view field; // the message's field (source Field)
    bool required = false;  // a message without the field is rejected
};

enum class Table { DataSets, Tests, Benches };

std::span<const Column> Columns(Table table);
std::string_view TableName(Table table);
// The fields a message of that table may hold beyond its columns' ("type", "run").
std::span<const std::string_view> ExtraFields(Table table);

enum class SqlDialect { PostgreSql, Sqlite };

inline constexpr int kSchemaVersion = 1;

// The statements that bring a database of `fromVersion` (0: empty) to kSchemaVersion, in
// order; each step ends by writing its version into schema_version.
std::vector<std::string> SchemaUpgrade(SqlDialect dialect, int fromVersion);

// "id, bench, run_id, ..." of a table.
std::string ColumnList(Table table);

} // namespace kantrel
