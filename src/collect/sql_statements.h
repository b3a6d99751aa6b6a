#pragma once

// The statements both database makes run, with their parameters numbered from 1 ($1 in
// PostgreSQL, ?1 in SQLite).

#include <string>

#include "collect/collect_schema.h"

namespace kantrel {

// INSERT INTO <table> (<columns>) VALUES (...) ON CONFLICT (id) DO NOTHING; for benches an
// upsert that takes the newer status.
std::string InsertRowSql(Table table, SqlDialect dialect);
// $1 bench, $2 serial, $3 seen at: a row for a bench that has sent no status yet.
std::string EnsureBenchSql(SqlDialect dialect);
// $1 bench, $2 run id, $3 datasets stored, $4 tests stored, $5 seen at.
std::string UpsertRunSql(SqlDialect dialect);
// $1 received at, $2 topic, $3 payload, $4 reason.
std::string InsertRejectedSql(SqlDialect dialect);
// $1 bench, $2 run id: datasets_stored, tests_stored.
std::string SelectRunSql(SqlDialect dialect);
// $1 bench, $2 run id, $3 mark: the lines stored above it.
std::string SelectLinesAboveSql(Table table, SqlDialect dialect);

} // namespace kantrel
