/*
 * Builds the SQL text shared by the PostgreSQL and SQLite stores. The dialects differ only in
 * placeholder syntax and in the name of the larger-of-two function. Column lists come from the
 * schema description, so each insert's parameter count matches its table's columns.
 */
#include "collect/sql_statements.h"

#include <fmt/format.h>

namespace kantrel {

namespace {

// Example: number 3 gives $3 for PostgreSQL and ?3 for SQLite.
std::string Parameter(SqlDialect dialect, int number) {
    return fmt::format("{}{}", dialect == SqlDialect::PostgreSql ? "$" : "?", number);
}

// Example: count 3 gives "$1, $2, $3" for PostgreSQL.
std::string Parameters(SqlDialect dialect, int count) {
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i > 1 ? ", " : "") + Parameter(dialect, i);
    return list;
}

} // namespace

std::string InsertRowSql(Table table, SqlDialect dialect) {
    const auto columns = Columns(table);
    std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", TableName(table), ColumnList(table),
                                  Parameters(dialect, static_cast<int>(columns.size())));
    if (table != Table::Benches)
        return sql + " ON CONFLICT (id) DO NOTHING";
    // Benches key on bench, so a row for a known bench overwrites each other column with the
    // incoming value. Example: for columns bench and state, the tail reads state = excluded.state.
    sql += " ON CONFLICT (bench) DO UPDATE SET ";
    bool first = true;
    for (const Column& column : columns) {
        if (column.name == "bench")
            continue;
        sql += fmt::format("{}{} = excluded.{}", first ? "" : ", ", column.name, column.name);
        first = false;
    }
    return sql;
}

std::string EnsureBenchSql(SqlDialect dialect) {
    // The literal 'unknown' state and status_at only fill a new row; an existing bench row is left
    // untouched.
    return fmt::format("INSERT INTO benches (bench, serial, state, status_at) VALUES ({}, {}, 'unknown', {}) "
                       "ON CONFLICT (bench) DO NOTHING",
                       Parameter(dialect, 1), Parameter(dialect, 2), Parameter(dialect, 3));
}

std::string UpsertRunSql(SqlDialect dialect) {
    // A mark never goes back: another collector of a shared subscription may have written a
    // higher one meanwhile.
    const char* greater = dialect == SqlDialect::PostgreSql ? "GREATEST" : "max";
    // {1} lists the five parameters and {2} repeats the fifth. A new run's first_seen and
    // last_seen therefore start equal, as in the PostgreSQL form VALUES ($1, $2, $3, $4, $5, $5).
    return fmt::format(
        "INSERT INTO runs (bench, run_id, datasets_stored, tests_stored, first_seen, last_seen) "
        "VALUES ({1}, {2}) ON CONFLICT (bench, run_id) DO UPDATE SET "
        "datasets_stored = {0}(runs.datasets_stored, excluded.datasets_stored), "
        "tests_stored = {0}(runs.tests_stored, excluded.tests_stored), "
        "last_seen = excluded.last_seen",
        greater, Parameters(dialect, 5), Parameter(dialect, 5));
}

std::string InsertRejectedSql(SqlDialect dialect) {
    return fmt::format("INSERT INTO rejected (received_at, topic, payload, reason) VALUES ({})",
                       Parameters(dialect, 4));
}

std::string SelectRunSql(SqlDialect dialect) {
    return fmt::format("SELECT datasets_stored, tests_stored FROM runs WHERE bench = {} AND run_id = {}",
                       Parameter(dialect, 1), Parameter(dialect, 2));
}

std::string SelectLinesAboveSql(Table table, SqlDialect dialect) {
    return fmt::format("SELECT line FROM {} WHERE bench = {} AND run_id = {} AND line > {} ORDER BY line",
                       TableName(table), Parameter(dialect, 1), Parameter(dialect, 2), Parameter(dialect, 3));
}

} // namespace kantrel
