/*
 * Implements CollectStore on PostgreSQL through one libpq connection per store, returned by
 * OpenPostgresStore. Open connects, upgrades the schema in a transaction under an advisory lock,
 * then creates the session's temporary tables and prepares the named statements the other methods
 * execute. Write runs one transaction per batch. Data sets and tests are copied in bulk into the
 * temporary tables and moved with one prepared INSERT each, while benches, runs and rejected
 * messages go through prepared statements. Any failure goes to Failed, which rolls back and
 * classifies the error by the SQLSTATE that Succeeded left in lastState_.
 */
#include "collect/postgres_store.h"

#include <charconv>
#include <fmt/format.h>
#include <libpq-fe.h>

#include "collect/sql_statements.h"

namespace kantrel {

namespace {

constexpr SqlDialect kDialect = SqlDialect::PostgreSql;

// Owns a PGresult and clears it when destroyed, so every early return frees it; copying is deleted
// so it is cleared exactly once.
struct Result {
    PGresult* result;
    explicit Result(PGresult* r) : result(r) {}
    ~Result() { PQclear(result); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ExecStatusType Status() const { return PQresultStatus(result); }
};

// A cell in COPY's text format: \N for null; backslash, tab and line ends escaped.
void AppendCopyCell(std::string& out, const Cell& cell) {
    // Each alternative of Cell gets its own text: strings escaped character by character, doubles
    // in shortest round-trip form, integers in decimal, and the remaining alternative as t or f.
    // Example: a string holding a, tab, b becomes a\tb, so COPY does not read the tab as a column
    // separator.
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "\\N";
            } else if constexpr (std::is_same_v<T, std::string>) {
                for (const char c : value) {
                    switch (c) {
                    case '\\':
                        out += "\\\\";
                        break;
                    case '\t':
                        out += "\\t";
                        break;
                    case '\n':
                        out += "\\n";
                        break;
                    case '\r':
                        out += "\\r";
                        break;
                    default:
                        out += c;
                    }
                }
            } else if constexpr (std::is_same_v<T, double>) {
                // 32 characters hold any shortest double form; one of the longest,
                // -1.2345678901234567e-308, takes 24.
                char buffer[32];
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
                out.append(buffer, end);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                fmt::format_to(std::back_inserter(out), "{}", value);
            } else {
                out += value ? 't' : 'f';
            }
        },
        cell);
}

// Text for a statement parameter, where strings go as they are because parameters are not parsed
// as COPY data. Other alternatives reuse the COPY rendering, so a null cell would give \N, which
// is why BenchValues turns nulls into null parameters first.
std::string CellText(const Cell& cell) {
    std::string text;
    if (const auto* s = std::get_if<std::string>(&cell))
        return *s;
    AppendCopyCell(text, cell);
    return text;
}

class PostgresStore final : public CollectStore {
public:
    explicit PostgresStore(std::string connectionInfo) : connectionInfo_(std::move(connectionInfo)) {}
    ~PostgresStore() override { PQfinish(db_); }

    // Also serves Reconnect: any earlier connection is closed first. A new session needs its
    // temporary tables and prepared statements again, since both live only for the session.
    bool Open(std::string& error) {
        PQfinish(db_);
        db_ = PQconnectdb(connectionInfo_.c_str());
        if (PQstatus(db_) != CONNECTION_OK) {
            error = Failure("cannot connect");
            return false;
        }
        if (!Upgrade(error) || !Prepare(error))
            return false;
        return true;
    }

    // All steps share one transaction, so a failed batch leaves none of its rows stored. For each
    // run, ensure_bench runs before run, so the bench row is in place before the run row is
    // written.
    StoreResult Write(const StoreBatch& batch) override {
        if (!Command("BEGIN"))
            return Failed();
        for (const Table table : {Table::DataSets, Table::Tests})
            if (!CopyRows(batch, table))
                return Failed();
        for (const CollectedRow* row : batch.rows)
            if (row->table == Table::Benches && !ExecPrepared("bench", BenchValues(*row)))
                return Failed();
        for (const RunUpdate& run : batch.runs)
            if (!ExecPrepared("ensure_bench",
                              std::vector<std::string>{run.key.bench, run.serial, run.seenAt}) ||
                !ExecPrepared("run", std::vector<std::string>{run.key.bench, run.key.runId,
                                                              std::to_string(run.datasetsStored),
                                                              std::to_string(run.testsStored), run.seenAt}))
                return Failed();
        for (const RejectedMessage& rejected : batch.rejected)
            if (!InsertRejected(rejected))
                return Failed();
        if (!Command("COMMIT"))
            return Failed();
        return {};
    }

    std::optional<RunMarks> LoadRun(const RunKey& key, std::string& error) override {
        RunMarks marks;
        {
            // No row means nothing is stored for this run yet; both marks keep the values RunMarks
            // starts with.
            Result run(Exec("select_run", {key.bench, key.runId}));
            if (run.Status() != PGRES_TUPLES_OK) {
                error = Failure("cannot read the runs");
                return std::nullopt;
            }
            if (PQntuples(run.result) > 0) {
                marks.datasets.through = std::stoll(PQgetvalue(run.result, 0, 0));
                marks.tests.through = std::stoll(PQgetvalue(run.result, 0, 1));
            }
        }
        // For each table, the lines stored above its mark are passed to Add one by one, ascending
        // as the query orders them.
        for (auto [name, mark] :
             {std::pair{"dataset_lines", &marks.datasets}, std::pair{"test_lines", &marks.tests}}) {
            Result lines(Exec(name, {key.bench, key.runId, std::to_string(mark->through)}));
            if (lines.Status() != PGRES_TUPLES_OK) {
                error = Failure("cannot read the stored lines");
                return std::nullopt;
            }
            for (int r = 0; r < PQntuples(lines.result); ++r)
                mark->Add(std::stoll(PQgetvalue(lines.result, r, 0)));
        }
        return marks;
    }

    // A healthy connection is kept as it is. Otherwise Open rebuilds everything, including the
    // schema check and statement preparation.
    bool Reconnect(std::string& error) override {
        if (PQstatus(db_) == CONNECTION_OK)
            return true;
        return Open(error);
    }

    std::string Description() const override {
        // Guards a null db_, which PQconnectdb returns when it cannot allocate a connection.
        return fmt::format("PostgreSQL database {} on {}", db_ ? PQdb(db_) : "", db_ ? PQhost(db_) : "");
    }

private:
    // libpq's messages end in newlines, which are trimmed so the message stays on one line.
    std::string Failure(std::string_view what) const {
        std::string message = db_ ? PQerrorMessage(db_) : "out of memory";
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        return fmt::format("PostgreSQL: {}: {}", what, message);
    }

    // Whether `result` is `wanted`; when not, its SQLSTATE is kept for Failed().
    bool Succeeded(const Result& result, ExecStatusType wanted = PGRES_COMMAND_OK) {
        if (result.Status() == wanted)
            return true;
        // An error result carries a SQLSTATE, but a result from a lost connection may not.
        // lastState_ is then empty, and Failed treats that as a connection error.
        const char* state = PQresultErrorField(result.result, PG_DIAG_SQLSTATE);
        lastState_ = state ? state : "";
        return false;
    }

    bool Command(const char* sql) { return Succeeded(Result(PQexec(db_, sql))); }

    // Returns the raw result for callers that read rows; they wrap it in Result. All parameters go
    // as non-null text.
    PGresult* Exec(const char* name, const std::vector<std::string>& values) {
        std::vector<const char*> pointers;
        for (const std::string& value : values)
            pointers.push_back(value.c_str());
        return PQexecPrepared(db_, name, static_cast<int>(pointers.size()), pointers.data(), nullptr, nullptr,
                              0);
    }

    // A nullopt becomes a null pointer, which libpq sends as SQL NULL.
    bool ExecPrepared(const char* name, const std::vector<std::optional<std::string>>& values) {
        std::vector<const char*> pointers;
        for (const auto& value : values)
            pointers.push_back(value ? value->c_str() : nullptr);
        return Succeeded(Result(PQexecPrepared(db_, name, static_cast<int>(pointers.size()), pointers.data(),
                                               nullptr, nullptr, 0)));
    }
    bool ExecPrepared(const char* name, const std::vector<std::string>& values) {
        return ExecPrepared(name, std::vector<std::optional<std::string>>(values.begin(), values.end()));
    }

    // One parameter per cell in column order, with null cells as SQL NULL, matching the parameter
    // count InsertRowSql gives the benches table.
    static std::vector<std::optional<std::string>> BenchValues(const CollectedRow& row) {
        std::vector<std::optional<std::string>> values;
        for (const Cell& cell : row.cells)
            values.push_back(std::holds_alternative<std::monostate>(cell) ? std::nullopt
                                                                          : std::optional(CellText(cell)));
        return values;
    }

    // The payload goes in binary format with its explicit length, so any bytes, zeros included,
    // arrive intact. Lengths are ignored for the text parameters, which are read up to their
    // terminating zero.
    bool InsertRejected(const RejectedMessage& rejected) {
        const char* values[] = {rejected.receivedAt.c_str(), rejected.topic.c_str(), rejected.payload.data(),
                                rejected.reason.c_str()};
        const int lengths[] = {0, 0, static_cast<int>(rejected.payload.size()), 0};
        const int formats[] = {0, 0, 1, 0}; // the payload as bytes
        return Succeeded(Result(PQexecPrepared(db_, "rejected", 4, values, lengths, formats, 0)));
    }

    // The batch's rows of `table` through COPY into the session's temporary table, then
    // into the table itself; a repeated id is left as it is.
    bool CopyRows(const StoreBatch& batch, Table table) {
        // Rows become COPY text: a tab between cells and a newline after each row, in the column
        // order the COPY command names.
        std::string data;
        for (const CollectedRow* row : batch.rows) {
            if (row->table != table)
                continue;
            for (std::size_t i = 0; i < row->cells.size(); ++i) {
                if (i > 0)
                    data += '\t';
                AppendCopyCell(data, row->cells[i]);
            }
            data += '\n';
        }
        // A batch with no rows of this table skips both the COPY and the move.
        if (data.empty())
            return true;
        const std::string copy =
            fmt::format("COPY incoming_{} ({}) FROM STDIN", TableName(table), ColumnList(table));
        {
            // The server answers PGRES_COPY_IN when it is ready to receive data.
            if (!Succeeded(Result(PQexec(db_, copy.c_str())), PGRES_COPY_IN))
                return false;
        }
        // Both calls return 1 on success.
        if (PQputCopyData(db_, data.data(), static_cast<int>(data.size())) != 1 ||
            PQputCopyEnd(db_, nullptr) != 1)
            return false;
        bool ok = true;
        // Every pending result is read so the connection is free for the next command. ok stays
        // false once any result failed, and lastState_ holds the SQLSTATE of the last failure.
        while (PGresult* result = PQgetResult(db_))
            ok = Succeeded(Result(result)) && ok;
        // The move copies the temporary rows into the real table, skipping ids already present. ON
        // COMMIT DELETE ROWS empties the temporary table at the batch's COMMIT.
        return ok && ExecPrepared(table == Table::DataSets ? "move_data_sets" : "move_tests",
                                  std::vector<std::string>{});
    }

    // The SQLSTATE is taken out of lastState_, so it cannot colour a later failure. A broken
    // connection gets no ROLLBACK and is reported as a connection error, for Reconnect to rebuild.
    StoreResult Failed() {
        std::string state;
        StoreResult result;
        result.error = Failure("cannot store");
        lastState_.swap(state);
        if (PQstatus(db_) != CONNECTION_OK) {
            result.outcome = StoreResult::Outcome::ConnectionError;
            return result;
        }
        Command("ROLLBACK");
        // Only the data's faults (class 22: a value out of range, 23: a constraint) are a
        // message's; a full disk or a server shutting down waits with the batch.
        const bool data = state.starts_with("22") || state.starts_with("23");
        // Example: SQLSTATE 23505, a unique violation, gives DataError; 53100, disk full, gives
        // ConnectionError.
        result.outcome = data ? StoreResult::Outcome::DataError : StoreResult::Outcome::ConnectionError;
        return result;
    }

    // Returns -1 when a query fails and 0 when no schema_version table exists, since to_regclass
    // yields NULL for a missing table. Otherwise it returns the highest version recorded, or 0 for
    // an empty table.
    int SchemaVersion() {
        Result exists(PQexec(db_, "SELECT to_regclass('schema_version') IS NOT NULL"));
        if (exists.Status() != PGRES_TUPLES_OK)
            return -1;
        if (std::string_view(PQgetvalue(exists.result, 0, 0)) != "t")
            return 0;
        Result version(PQexec(db_, "SELECT coalesce(max(version), 0) FROM schema_version"));
        if (version.Status() != PGRES_TUPLES_OK)
            return -1;
        return std::atoi(PQgetvalue(version.result, 0, 0));
    }

    bool Upgrade(std::string& error) {
        // One collector upgrades at a time; the others wait for its commit.
        if (!Command("BEGIN") ||
            !Succeeded(Result(PQexec(db_, "SELECT pg_advisory_xact_lock(7310001)")), PGRES_TUPLES_OK)) {
            error = Failure("cannot lock the schema");
            return false;
        }
        // The version is read while holding the lock, so two collectors starting together cannot
        // both apply the same steps.
        const int version = SchemaVersion();
        if (version < 0 || version > kSchemaVersion) {
            error = version < 0
                        ? Failure("cannot read the schema version")
                        : fmt::format("the PostgreSQL database holds schema version {}, newer than this "
                                      "program's {}",
                                      version, kSchemaVersion);
            Command("ROLLBACK");
            return false;
        }
        // The steps SchemaUpgrade returns for the found version run in the same transaction, so
        // any failure rolls all of them back.
        for (const std::string& step : SchemaUpgrade(kDialect, version))
            if (!Command(step.c_str())) {
                error = Failure("cannot make the schema");
                Command("ROLLBACK");
                return false;
            }
        // pg_advisory_xact_lock is released at the end of the transaction, so this COMMIT, or a
        // ROLLBACK above, lets waiting collectors proceed.
        if (!Command("COMMIT")) {
            error = Failure("cannot make the schema");
            return false;
        }
        return true;
    }

    // Temporary tables copy the real tables' columns with LIKE. ON COMMIT DELETE ROWS makes each
    // Write transaction start with them empty. The names prepared here are those Write and LoadRun
    // execute.
    bool Prepare(std::string& error) {
        const auto prepare = [this](const char* name, const std::string& sql) {
            Result result(PQprepare(db_, name, sql.c_str(), 0, nullptr));
            return result.Status() == PGRES_COMMAND_OK;
        };
        const auto temporary = [this](Table table) {
            const std::string sql = fmt::format(
                "CREATE TEMPORARY TABLE incoming_{0} (LIKE {0}) ON COMMIT DELETE ROWS", TableName(table));
            return Command(sql.c_str());
        };
        const auto move = [](Table table) {
            return fmt::format(
                "INSERT INTO {0} ({1}) SELECT {1} FROM incoming_{0} ON CONFLICT (id) DO NOTHING",
                TableName(table), ColumnList(table));
        };
        // The chain stops at the first failure, and Failure then reports that step's error from
        // the connection.
        if (temporary(Table::DataSets) && temporary(Table::Tests) &&
            prepare("move_data_sets", move(Table::DataSets)) && prepare("move_tests", move(Table::Tests)) &&
            prepare("bench", InsertRowSql(Table::Benches, kDialect)) &&
            prepare("ensure_bench", EnsureBenchSql(kDialect)) && prepare("run", UpsertRunSql(kDialect)) &&
            prepare("rejected", InsertRejectedSql(kDialect)) &&
            prepare("select_run", SelectRunSql(kDialect)) &&
            prepare("dataset_lines", SelectLinesAboveSql(Table::DataSets, kDialect)) &&
            prepare("test_lines", SelectLinesAboveSql(Table::Tests, kDialect)))
            return true;
        error = Failure("cannot prepare the statements");
        return false;
    }

    std::string connectionInfo_;
    PGconn* db_ = nullptr;
    // SQLSTATE of the last failed statement, left by Succeeded and consumed by Failed.
    std::string lastState_;
};

} // namespace

// Returns null with `error` set when connecting, upgrading the schema or preparing the statements
// fails.
std::unique_ptr<CollectStore> OpenPostgresStore(const std::string& connectionInfo, std::string& error) {
    auto store = std::make_unique<PostgresStore>(connectionInfo);
    if (!store->Open(error))
        return nullptr;
    return store;
}

} // namespace kantrel
