/*
 * Describes every lab table that holds message data as one constant array of columns, and turns
 * those arrays into CREATE statements for PostgreSQL or SQLite. Each Column gives its SQL type,
 * where its value comes from and which message field fills it. The order within an array is the
 * order of a row's cells and of ColumnList, so reordering it changes both. SchemaUpgrade returns
 * version one's tables and indexes and then records the version.
 */
#include "collect/collect_schema.h"

#include <array>
#include <fmt/format.h>

namespace kantrel {

namespace {

using enum ColumnType;
using S = ColumnSource;

// id and number are the only fields a data set must carry; bench, run_id, line and received_at are
// filled by the collector from the topic, the id and the time of receipt.
constexpr std::array kDataSetColumns = {
    Column{"id", Text, S::Field, "id", true},
    Column{"bench", Text, S::Bench, ""},
    Column{"run_id", Text, S::RunId, ""},
    Column{"line", Integer, S::Line, ""},
    Column{"number", Integer, S::Field, "number", true},
    Column{"measured_at", Instant, S::Field, "timestamp"},
    Column{"value", Real, S::Field, "value"},
    Column{"min", Real, S::Field, "min"},
    Column{"max", Real, S::Field, "max"},
    Column{"min_avr", Real, S::Field, "min_avr"},
    Column{"max_avr", Real, S::Field, "max_avr"},
    Column{"unit", Text, S::Field, "unit"},
    Column{"part", Text, S::Field, "part"},
    Column{"station", Text, S::Field, "station"},
    Column{"operator", Text, S::Field, "operator"},
    Column{"received_at", Instant, S::ReceivedAt, ""},
};

// Field names are the message's and column names the database's: the field "break" fills
// break_value, "end" fills end_reason.
constexpr std::array kTestColumns = {
    Column{"id", Text, S::Field, "id", true},
    Column{"bench", Text, S::Bench, ""},
    Column{"run_id", Text, S::RunId, ""},
    Column{"line", Integer, S::Line, ""},
    Column{"number", Integer, S::Field, "number", true},
    Column{"started_at", Instant, S::Field, "start"},
    Column{"peak", Real, S::Field, "peak"},
    Column{"time_to_peak_ms", Integer, S::Field, "timeToPeakMs"},
    Column{"break_value", Real, S::Field, "break"},
    Column{"drop_percent", Real, S::Field, "drop"},
    Column{"duration_ms", Integer, S::Field, "durationMs"},
    Column{"mean", Real, S::Field, "mean"},
    Column{"end_reason", Text, S::Field, "end"},
    Column{"unit", Text, S::Field, "unit"},
    Column{"part", Text, S::Field, "part"},
    Column{"station", Text, S::Field, "station"},
    Column{"operator", Text, S::Field, "operator"},
    Column{"average", Real, S::Field, "average"},
    Column{"minimum", Real, S::Field, "minimum"},
    Column{"maximum", Real, S::Field, "maximum"},
    Column{"peaks_count", Integer, S::Field, "peaks_count"},
    Column{"peaks_median", Real, S::Field, "peaks_median"},
    Column{"peaks_mean", Real, S::Field, "peaks_mean"},
    Column{"peak_per_width", Real, S::Field, "peak_per_width"},
    Column{"average_per_width", Real, S::Field, "average_per_width"},
    Column{"limits_on", Text, S::Field, "limits_on"},
    Column{"limit_low", Real, S::Field, "limit_low"},
    Column{"limit_high", Real, S::Field, "limit_high"},
    Column{"break_limit_low", Real, S::Field, "break_limit_low"},
    Column{"break_limit_high", Real, S::Field, "break_limit_high"},
    Column{"verdict", Text, S::Field, "verdict"},
    Column{"pass", Boolean, S::Field, "pass"},
    Column{"received_at", Instant, S::ReceivedAt, ""},
};

// A status message's field "dut_serial" fills the column part, and state is the only field it must
// carry.
constexpr std::array kBenchColumns = {
    Column{"bench", Text, S::Bench, ""},
    Column{"serial", Text, S::Serial, ""},
    Column{"state", Text, S::Field, "state", true},
    Column{"program", Text, S::Field, "program"},
    Column{"version", Text, S::Field, "version"},
    Column{"host", Text, S::Field, "host"},
    Column{"device_serial", Text, S::Field, "device_serial"},
    Column{"sensor_serial", Text, S::Field, "sensor_serial"},
    Column{"firmware", Text, S::Field, "firmware"},
    Column{"part", Text, S::Field, "dut_serial"},
    Column{"station", Text, S::Field, "station"},
    Column{"operator", Text, S::Field, "operator"},
    Column{"status_at", Instant, S::ReceivedAt, ""},
};

// Fields that data sets and tests may carry without a column; they are checked against the id and
// not stored.
constexpr std::array<std::string_view, 2> kMessageExtras = {"type", "run"};

// SQLite has no date or boolean type, so instants become TEXT and booleans INTEGER there.
std::string_view TypeName(ColumnType type, SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::PostgreSql;
    switch (type) {
    case Text:
        return "TEXT";
    case Real:
        return pg ? "DOUBLE PRECISION" : "REAL";
    case Integer:
        return pg ? "BIGINT" : "INTEGER";
    case Instant:
        return pg ? "TIMESTAMPTZ" : "TEXT";
    case Boolean:
        return pg ? "BOOLEAN" : "INTEGER";
    }
    // Reached only for a value outside the enumeration.
    return "TEXT";
}

std::string CreateTable(Table table, SqlDialect dialect, std::string_view key) {
    std::string sql = fmt::format("CREATE TABLE {} (", TableName(table));
    for (const Column& column : Columns(table)) {
        // A column is NOT NULL when the message must carry it or when the collector fills it
        // itself; every other field may be absent.
        const bool notNull = column.required || column.source != ColumnSource::Field;
        // Every column ends with ", ", which the PRIMARY KEY clause closes: SQLite gets "CREATE
        // TABLE benches (bench TEXT NOT NULL, serial TEXT NOT NULL, state TEXT NOT NULL, program
        // TEXT, ..., PRIMARY KEY (bench))".
        fmt::format_to(std::back_inserter(sql), "{} {}{}, ", column.name, TypeName(column.type, dialect),
                       notNull ? " NOT NULL" : "");
    }
    return sql + fmt::format("PRIMARY KEY ({}))", key);
}

std::vector<std::string> VersionOne(SqlDialect dialect) {
    const bool pg = dialect == SqlDialect::PostgreSql;
    const std::string_view instant = TypeName(Instant, dialect);
    // runs and rejected have no Table value, so their statements are written out here; BIGINT
    // serves both dialects because SQLite gives any type name containing INT integer affinity, and
    // SQLite's INTEGER PRIMARY KEY assigns rejected's id like PostgreSQL's identity column.
    return {
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
        CreateTable(Table::Benches, dialect, "bench"),
        fmt::format("CREATE TABLE runs (bench TEXT NOT NULL, run_id TEXT NOT NULL, "
                    "datasets_stored BIGINT NOT NULL DEFAULT 0, tests_stored BIGINT NOT NULL DEFAULT 0, "
                    "first_seen {0} NOT NULL, last_seen {0} NOT NULL, PRIMARY KEY (bench, run_id))",
                    instant),
        CreateTable(Table::DataSets, dialect, "id"),
        CreateTable(Table::Tests, dialect, "id"),
        fmt::format("CREATE TABLE rejected (id {}, received_at {} NOT NULL, topic TEXT NOT NULL, "
                    "payload {} NOT NULL, reason TEXT NOT NULL)",
                    pg ? "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY", instant,
                    pg ? "BYTEA" : "BLOB"),
        // What the stored marks and the lab's questions look up: a run's lines, a bench's
        // data by time.
        "CREATE INDEX data_sets_run ON data_sets (bench, run_id, line)",
        "CREATE INDEX data_sets_measured ON data_sets (bench, measured_at)",
        "CREATE INDEX tests_run ON tests (bench, run_id, line)",
        "CREATE INDEX tests_started ON tests (bench, started_at)",
    };
}

} // namespace

// The arrays are constexpr, so the returned spans stay valid for the whole program.
std::span<const Column> Columns(Table table) {
    switch (table) {
    case Table::DataSets:
        return kDataSetColumns;
    case Table::Tests:
        return kTestColumns;
    case Table::Benches:
        return kBenchColumns;
    }
    return {};
}

std::string_view TableName(Table table) {
    switch (table) {
    case Table::DataSets:
        return "data_sets";
    case Table::Tests:
        return "tests";
    case Table::Benches:
        return "benches";
    }
    return "";
}

// A status message may carry no field beyond its columns, so "type" or "run" in one is an unknown
// field.
std::span<const std::string_view> ExtraFields(Table table) {
    if (table == Table::Benches)
        return {};
    return kMessageExtras;
}

// Names are joined in Columns order, the same order in which ReadCollectedMessage fills a row's
// cells, so the list and the cells line up index by index.
std::string ColumnList(Table table) {
    std::string list;
    for (const Column& column : Columns(table))
        list += fmt::format("{}{}", list.empty() ? "" : ", ", column.name);
    return list;
}

std::vector<std::string> SchemaUpgrade(SqlDialect dialect, int fromVersion) {
    std::vector<std::string> steps;
    // Version 0 or below means an empty database; a database at version 1 or above gets no steps.
    if (fromVersion < 1) {
        steps = VersionOne(dialect);
        steps.push_back("INSERT INTO schema_version (version) VALUES (1)");
    }
    return steps;
}

} // namespace kantrel
