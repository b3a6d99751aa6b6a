// A stored mark tells a bench that it may forget the lines below it: the commit that holds
// them must be on the disk (synced), not only in the operating system's cache, before the
// mark goes out. A VFS between SQLite and its files logs each write and sync of the
// write-ahead log; the collector's marks go into the same log.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "collect/collector.h"
#include "collect/sqlite_store.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

// The VFS callbacks and the mark callback share this single ordered list, so a mark's place among
// the WAL writes and syncs can be checked. It is global because captureless lambdas are needed as
// plain function pointers.
std::vector<std::string> g_events;

// A file of the default VFS, with its kind for the log; the real file follows it in memory.
struct LoggedFile {
    // base must come first, so that the sqlite3_file* SQLite passes in can be cast to LoggedFile*.
    sqlite3_file base;
    bool wal;
    // The block SQLite allocates is sizeof(LoggedFile) plus the real VFS's szOsFile (see szOsFile
    // below). The real file starts just past this struct.
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

LoggedFile* Logged(sqlite3_file* file) {
    return reinterpret_cast<LoggedFile*>(file);
}

// Only the write-ahead log is logged. Writes and syncs of the main database file leave no event.
void Note(sqlite3_file* file, const char* what) {
    if (Logged(file)->wal)
        g_events.push_back(fmt::format("wal {}", what));
}

// Every method forwards to the real file. xWrite and xSync first record an event, so the event is
// logged even if the real call fails.
const sqlite3_io_methods kLoggedMethods = {
    3,
    [](sqlite3_file* f) { return Logged(f)->Real()->pMethods->xClose(Logged(f)->Real()); },
    [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
        return Logged(f)->Real()->pMethods->xRead(Logged(f)->Real(), data, amount, offset);
    },
    [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        Note(f, "write");
        return Logged(f)->Real()->pMethods->xWrite(Logged(f)->Real(), data, amount, offset);
    },
    [](sqlite3_file* f, sqlite3_int64 size) {
        return Logged(f)->Real()->pMethods->xTruncate(Logged(f)->Real(), size);
    },
    [](sqlite3_file* f, int flags) {
        Note(f, "sync");
        return Logged(f)->Real()->pMethods->xSync(Logged(f)->Real(), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) {
        return Logged(f)->Real()->pMethods->xFileSize(Logged(f)->Real(), size);
    },
    [](sqlite3_file* f, int lock) { return Logged(f)->Real()->pMethods->xLock(Logged(f)->Real(), lock); },
    [](sqlite3_file* f, int lock) { return Logged(f)->Real()->pMethods->xUnlock(Logged(f)->Real(), lock); },
    [](sqlite3_file* f, int* out) {
        return Logged(f)->Real()->pMethods->xCheckReservedLock(Logged(f)->Real(), out);
    },
    [](sqlite3_file* f, int op, void* arg) {
        return Logged(f)->Real()->pMethods->xFileControl(Logged(f)->Real(), op, arg);
    },
    [](sqlite3_file* f) { return Logged(f)->Real()->pMethods->xSectorSize(Logged(f)->Real()); },
    [](sqlite3_file* f) { return Logged(f)->Real()->pMethods->xDeviceCharacteristics(Logged(f)->Real()); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** memory) {
        return Logged(f)->Real()->pMethods->xShmMap(Logged(f)->Real(), page, size, extend, memory);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
        return Logged(f)->Real()->pMethods->xShmLock(Logged(f)->Real(), offset, n, flags);
    },
    [](sqlite3_file* f) { Logged(f)->Real()->pMethods->xShmBarrier(Logged(f)->Real()); },
    [](sqlite3_file* f, int deleteFlag) {
        return Logged(f)->Real()->pMethods->xShmUnmap(Logged(f)->Real(), deleteFlag);
    },
    // No memory-mapped reads: every page goes through xRead.
    [](sqlite3_file*, sqlite3_int64, int, void** page) {
        *page = nullptr;
        // Returning SQLITE_OK with a null page makes SQLite fall back to xRead.
        return SQLITE_OK;
    },
    [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; },
};

// The default VFS with its files logged, for as long as it lives.
class LoggingVfs {
public:
    // The copy keeps all of the default VFS's behaviour. Only its name, file size and xOpen
    // change, and it is registered as the default.
    LoggingVfs() : real_(sqlite3_vfs_find(nullptr)) {
        vfs_ = *real_;
        vfs_.zName = "logging";
        vfs_.szOsFile = static_cast<int>(sizeof(LoggedFile)) + real_->szOsFile;
        vfs_.pAppData = real_;
        vfs_.xOpen = [](sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
            auto* real = static_cast<sqlite3_vfs*>(vfs->pAppData);
            auto* logged = Logged(file);
            // The methods are cleared before the real open. If the real open sets no methods,
            // SQLite finds none and will not call xClose on a file that was never opened.
            logged->base.pMethods = nullptr;
            // SQLITE_OPEN_WAL in the open flags is what marks a file as the write-ahead log.
            logged->wal = (flags & SQLITE_OPEN_WAL) != 0;
            const int rc = real->xOpen(real, name, logged->Real(), flags, outFlags);
            if (logged->Real()->pMethods)
                logged->base.pMethods = &kLoggedMethods;
            return rc;
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Unregistering alone would leave the logging VFS's default role empty, so the real VFS is
    // registered as the default again.
    ~LoggingVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }

private:
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_{};
};

std::string DataSet(int line) {
    return fmt::format(R"({{"type":"dataset","number":{0},"value":1.5,"unit":"N","id":"B1/r/{0}"}})", line);
}

TEST(SqliteStoreSync, AMarkGoesOutOnlyAfterTheCommitOfItsLinesIsSynced) {
    g_events.clear();
    // The VFS is declared before the store, so it outlives the store's connection and is torn down
    // after it.
    const LoggingVfs vfs;
    std::string error;
    const auto store = OpenSqliteStore(test::TestFolder() + "/lab.sqlite", error);
    ASSERT_TRUE(store) << error;
    Collector collector(
        *store, [](const std::string& topic, const std::string&) { g_events.push_back("mark " + topic); });
    for (int batch = 0; batch < 3; ++batch) {
        std::vector<IncomingMessage> messages;
        for (int line = 1; line <= 200; ++line)
            messages.push_back({"lab/h/B1/datasets", DataSet(batch * 200 + line)});
        ASSERT_EQ(collector.Store(messages).outcome, StoreResult::Outcome::Committed);
    }
    int marks = 0;
    std::size_t lastWrite = 0;
    bool syncedSinceWrite = false;
    // Each WAL write clears the synced flag and each WAL sync sets it. A mark passes only if a
    // sync has come after the last write before it.
    for (std::size_t i = 0; i < g_events.size(); ++i) {
        const std::string& event = g_events[i];
        if (event == "wal write") {
            lastWrite = i;
            syncedSinceWrite = false;
        } else if (event == "wal sync") {
            syncedSinceWrite = true;
        } else if (event.starts_with("mark ")) {
            ++marks;
            EXPECT_TRUE(syncedSinceWrite)
                << event << " went out with the log written at event " << lastWrite << " not yet synced";
        }
    }
    // One mark per batch: three commits give three marks.
    EXPECT_EQ(marks, 3);
}

} // namespace
} // namespace kantrel
