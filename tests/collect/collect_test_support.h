#pragma once

// The collector as the end-to-end suites run it: a child process (KANTREL_COLLECT_PROGRAM)
// that they start, kill and start again, and the one number they ask its database.

#include <gtest/gtest.h>

#include <cstdint>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "publish/postgres_test_database.h"
#include "support/child_process.h"

namespace kantrel::test::mqtt {

enum class Backend { Sqlite, PostgreSql };

class CollectorProcess {
public:
    CollectorProcess(std::vector<std::string> args) : args_(std::move(args)) {}
    bool Start() {
        ++starts_;
        std::vector<std::string> command = {KANTREL_COLLECT_PROGRAM};
        command.insert(command.end(), args_.begin(), args_.end());
        child_ = std::make_unique<ChildProcess>(command, std::vector<std::string>{}, ErrPath() + ".out",
                                                ErrPath());
        return WaitFor([this] { return Says("subscribed") || !Running(*child_); }) && Running(*child_);
    }
    bool Says(const std::string& text) const {
        return ReadFileBytes(ErrPath()).find(text) != std::string::npos;
    }
    int Count(const std::string& text) const {
        const std::string said = ReadFileBytes(ErrPath());
        int count = 0;
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1))
            ++count;
        return count;
    }
    void Kill() { child_.reset(); } // SIGKILL
    // SIGINT: the collector stores what it received and ends.
    int Stop() {
        child_->Interrupt();
        return child_->Wait(kPatience);
    }
    std::string Output() const { return ReadFileBytes(ErrPath()); }

private:
    std::string ErrPath() const {
        return fmt::format("collector-{}-{}.err", reinterpret_cast<std::uintptr_t>(this), starts_);
    }
    std::vector<std::string> args_;
    int starts_ = 0;
    std::unique_ptr<ChildProcess> child_;
};

// The first column of the first row of `sql`, as text; "error..." when there is none.
// `database`: the SQLite file, or PostgreSQL's connection information.
inline std::string AskDatabase(Backend backend, const std::string& database, const std::string& sql) {
    if (backend == Backend::PostgreSql) {
        PGconn* db = PQconnectdb(database.c_str());
        PGresult* result = PQexec(db, sql.c_str());
        std::string answer = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0
                                 ? PQgetvalue(result, 0, 0)
                                 : std::string("error: ") + PQerrorMessage(db);
        PQclear(result);
        PQfinish(db);
        return answer;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    std::string answer = "error";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return answer;
}

} // namespace kantrel::test::mqtt
