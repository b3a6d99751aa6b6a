/*
 * Implements CollectStore on a SQLite file, with each statement prepared once in Open and reused
 * through the Statement wrapper. Open sets WAL journaling and full sync, upgrades the schema in an
 * immediate transaction, then prepares the statements. Write inserts a batch row by row in one
 * transaction, binding each cell by its type, and LoadRun reads a run's marks and the lines stored
 * above them. On failure, Failed classifies the primary error code and rolls back any open
 * transaction.
 */
#include "collect/sqlite_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "collect/sql_statements.h"

namespace kantrel {

namespace {

// Owns one prepared statement and finalizes it when destroyed; copying is deleted so it is
// finalized exactly once.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(statement_); }

    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be reused many times.
    bool Prepare(sqlite3* db, const std::string& sql) {
        return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) ==
               SQLITE_OK;
    }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Text is bound with SQLITE_STATIC, so SQLite reads the string in place. The cell must stay alive
// until the statement is stepped, as in Write, where each row's binds are followed by its Step.
// The remaining alternative is bound as integer 1 or 0.
void Bind(sqlite3_stmt* statement, int at, const Cell& cell) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                sqlite3_bind_null(statement, at);
            else if constexpr (std::is_same_v<T, std::string>)
                sqlite3_bind_text(statement, at, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
            else if constexpr (std::is_same_v<T, double>)
                sqlite3_bind_double(statement, at, value);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                sqlite3_bind_int64(statement, at, value);
            else
                sqlite3_bind_int(statement, at, value ? 1 : 0);
        },
        cell);
}

// Same rule as Bind: the text must outlive the step that reads it.
void BindText(sqlite3_stmt* statement, int at, const std::string& text) {
    sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

class SqliteStore final : public CollectStore {
public:
    explicit SqliteStore(std::string path) : path_(std::move(path)) {}
    // The statements are finalized before sqlite3_close, which refuses to close while prepared
    // statements remain.
    ~SqliteStore() override {
        for (auto* statement : {&insertDataSet_, &insertTest_, &upsertBench_, &ensureBench_, &upsertRun_,
                                &insertRejected_, &selectRun_, &selectDataSetLines_, &selectTestLines_})
            statement->reset();
        sqlite3_close(db_);
    }

    // The writer thread alone uses the connection (one thread at a time): SQLite need not lock
    // it at every call.
    bool Open(std::string& error) {
        if (sqlite3_open_v2(path_.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            error = Failure("cannot open");
            return false;
        }
        // Waits up to 10000 ms for another connection's lock before a call fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        // synchronous=FULL: in WAL mode a commit is synced at once, so that the stored mark
        // published after it holds through a power cut (NORMAL would sync only at checkpoints).
        if (!Execute("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=FULL") || !Upgrade(error) ||
            !PrepareAll()) {
            // Upgrade may already have set its own message; the other steps leave error empty and
            // get SQLite's last error.
            if (error.empty())
                error = Failure("cannot set up");
            return false;
        }
        return true;
    }

    StoreResult Write(const StoreBatch& batch) override {
        // IMMEDIATE takes the write lock at once, so a busy file shows up here, after the busy
        // timeout, and not halfway through a batch.
        if (!Execute("BEGIN IMMEDIATE"))
            return Failed();
        for (const CollectedRow* row : batch.rows) {
            // Parameters number from 1 in the table's column order, and every cell of the row is
            // bound.
            sqlite3_stmt* statement = InsertFor(row->table);
            for (std::size_t i = 0; i < row->cells.size(); ++i)
                Bind(statement, static_cast<int>(i + 1), row->cells[i]);
            if (!Step(statement))
                return Failed();
        }
        // Both statements are bound, then ensure_bench steps before the upsert, so the bench row
        // is in place first.
        for (const RunUpdate& run : batch.runs) {
            sqlite3_stmt* bench = ensureBench_->get();
            BindText(bench, 1, run.key.bench);
            BindText(bench, 2, run.serial);
            BindText(bench, 3, run.seenAt);
            sqlite3_stmt* upsert = upsertRun_->get();
            BindText(upsert, 1, run.key.bench);
            BindText(upsert, 2, run.key.runId);
            sqlite3_bind_int64(upsert, 3, run.datasetsStored);
            sqlite3_bind_int64(upsert, 4, run.testsStored);
            BindText(upsert, 5, run.seenAt);
            if (!Step(bench) || !Step(upsert))
                return Failed();
        }
        for (const RejectedMessage& rejected : batch.rejected) {
            sqlite3_stmt* statement = insertRejected_->get();
            BindText(statement, 1, rejected.receivedAt);
            BindText(statement, 2, rejected.topic);
            // Bound as a blob with its length, so the payload may hold any bytes.
            sqlite3_bind_blob(statement, 3, rejected.payload.data(),
                              static_cast<int>(rejected.payload.size()), SQLITE_STATIC);
            BindText(statement, 4, rejected.reason);
            if (!Step(statement))
                return Failed();
        }
        if (!Execute("COMMIT"))
            return Failed();
        return {};
    }

    std::optional<RunMarks> LoadRun(const RunKey& key, std::string& error) override {
        RunMarks marks;
        sqlite3_stmt* run = selectRun_->get();
        BindText(run, 1, key.bench);
        BindText(run, 2, key.runId);
        // At most one row is expected, so after reading it a second step must give SQLITE_DONE. A
        // missing row leaves both marks as RunMarks starts them.
        int rc = sqlite3_step(run);
        if (rc == SQLITE_ROW) {
            marks.datasets.through = sqlite3_column_int64(run, 0);
            marks.tests.through = sqlite3_column_int64(run, 1);
            rc = sqlite3_step(run);
        }
        // Reset before any return, so the next LoadRun can reuse the statement.
        sqlite3_reset(run);
        if (rc != SQLITE_DONE) {
            error = Failure("cannot read the runs");
            return std::nullopt;
        }
        // Each table's lines above its mark are passed to Add in ascending order.
        for (auto [statement, mark] : {std::pair{selectDataSetLines_.get(), &marks.datasets},
                                       std::pair{selectTestLines_.get(), &marks.tests}}) {
            sqlite3_stmt* lines = statement->get();
            BindText(lines, 1, key.bench);
            BindText(lines, 2, key.runId);
            sqlite3_bind_int64(lines, 3, mark->through);
            while ((rc = sqlite3_step(lines)) == SQLITE_ROW)
                mark->Add(sqlite3_column_int64(lines, 0));
            sqlite3_reset(lines);
            if (rc != SQLITE_DONE) {
                error = Failure("cannot read the stored lines");
                return std::nullopt;
            }
        }
        return marks;
    }

    // A local file has no connection to lose, so there is nothing to restore.
    bool Reconnect(std::string&) override { return true; }
    std::string Description() const override { return "SQLite file " + path_; }

private:
    std::string Failure(std::string_view what) const {
        return fmt::format("SQLite file {}: {}: {}", path_, what,
                           db_ ? sqlite3_errmsg(db_) : "out of memory");
    }
    bool Execute(const std::string& sql) {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // Runs a bound statement to its end and resets it for the next use. Every use binds all
    // its parameters again, so the old bindings need no clearing.
    bool Step(sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return rc == SQLITE_DONE;
    }

    StoreResult Failed() {
        StoreResult result;
        // The low byte of an extended code is its primary code; for example,
        // SQLITE_CONSTRAINT_UNIQUE becomes SQLITE_CONSTRAINT.
        const int code = sqlite3_extended_errcode(db_) & 0xFF;
        // A full disk, a locked or damaged file: no message of the batch can help it.
        const bool data = code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG ||
                          code == SQLITE_RANGE;
        result.outcome = data ? StoreResult::Outcome::DataError : StoreResult::Outcome::ConnectionError;
        result.error = Failure("cannot store");
        // A failed BEGIN, or an error that already rolled the transaction back, leaves autocommit
        // on, and then no ROLLBACK is sent.
        if (!sqlite3_get_autocommit(db_))
            Execute("ROLLBACK");
        return result;
    }

    // Any table other than data sets and tests goes to the bench upsert.
    sqlite3_stmt* InsertFor(Table table) const {
        return table == Table::DataSets ? insertDataSet_->get()
               : table == Table::Tests  ? insertTest_->get()
                                        : upsertBench_->get();
    }

    // Returns -1 when a query fails, 0 when no schema_version table exists, and otherwise the
    // highest version stored; -2 only marks internally that the table exists. An empty table gives
    // a NULL max, which sqlite3_column_int reads as 0.
    int SchemaVersion() {
        sqlite3_stmt* statement = nullptr;
        int version = -1;
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'schema_version'", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int(statement, 0) == 0 ? 0 : -2;
        sqlite3_finalize(statement);
        if (version != -2)
            return version;
        if (sqlite3_prepare_v2(db_, "SELECT max(version) FROM schema_version", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            version = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return version;
    }

    // BEGIN IMMEDIATE takes the write lock before the version is read, so two collectors opening
    // the same file cannot both run the upgrade.
    bool Upgrade(std::string& error) {
        if (!Execute("BEGIN IMMEDIATE"))
            return false;
        const int version = SchemaVersion();
        if (version < 0 || version > kSchemaVersion) {
            error = version < 0
                        ? Failure("cannot read the schema version")
                        : fmt::format("SQLite file {} holds schema version {}, newer than this program's {}",
                                      path_, version, kSchemaVersion);
            Execute("ROLLBACK");
            return false;
        }
        // The steps for the found version run inside this transaction, so a failed step rolls back
        // all of them.
        for (const std::string& step : SchemaUpgrade(SqlDialect::Sqlite, version))
            if (!Execute(step)) {
                error = Failure("cannot make the schema");
                Execute("ROLLBACK");
                return false;
            }
        return Execute("COMMIT");
    }

    // Stops at the first failing statement. Those not reached stay null, which the destructor's
    // reset accepts.
    bool PrepareAll() {
        const auto prepare = [this](std::unique_ptr<Statement>& statement, const std::string& sql) {
            statement = std::make_unique<Statement>();
            return statement->Prepare(db_, sql);
        };
        constexpr auto d = SqlDialect::Sqlite;
        return prepare(insertDataSet_, InsertRowSql(Table::DataSets, d)) &&
               prepare(insertTest_, InsertRowSql(Table::Tests, d)) &&
               prepare(upsertBench_, InsertRowSql(Table::Benches, d)) &&
               prepare(ensureBench_, EnsureBenchSql(d)) && prepare(upsertRun_, UpsertRunSql(d)) &&
               prepare(insertRejected_, InsertRejectedSql(d)) && prepare(selectRun_, SelectRunSql(d)) &&
               prepare(selectDataSetLines_, SelectLinesAboveSql(Table::DataSets, d)) &&
               prepare(selectTestLines_, SelectLinesAboveSql(Table::Tests, d));
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> insertDataSet_, insertTest_, upsertBench_, ensureBench_, upsertRun_,
        insertRejected_, selectRun_, selectDataSetLines_, selectTestLines_;
};

} // namespace

// Returns null with `error` set when opening, setting up the schema or preparing the statements
// fails.
std::unique_ptr<CollectStore> OpenSqliteStore(const std::string& path, std::string& error) {
    auto store = std::make_unique<SqliteStore>(path);
    if (!store->Open(error))
        return nullptr;
    return store;
}

} // namespace kantrel
