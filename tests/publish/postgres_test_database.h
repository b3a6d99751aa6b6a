#pragma once

// A PostgreSQL server of a test suite's own, started once per suite in its folder: initdb
// in <working directory>/postgres, the server on a unix socket there only (no TCP port),
// without durability (fsync off: the suites never kill it). PostgreSQL refuses to run as
// root, so as root (CI) initdb and the server run as the user nobody (setpriv), in a
// folder given to nobody.

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publish/mqtt_test_broker.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace kantrel::test::mqtt {

inline constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin/";
inline constexpr const char* kDatabaseUser = "kantrel";

// Whether a child still runs (ChildProcess::Wait ends its wait at once when it has ended).
inline bool Running(ChildProcess& child) {
    child.Wait(std::chrono::milliseconds(1));
    return child.Started();
}

// Polls `done` until it holds or `patience` has passed.
template <typename Done> inline bool WaitFor(Done done, std::chrono::seconds patience = kPatience) {
    for (const auto giveUpAt = Clock::now() + patience; Clock::now() < giveUpAt;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Root runs PostgreSQL as nobody: through setpriv, in folders nobody may enter.
struct ServerUser {
    bool asNobody = ::geteuid() == 0;
    uid_t uid = 65534;
    gid_t gid = 65534;

    ServerUser() {
        if (const passwd* nobody = ::getpwnam("nobody")) {
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
    }
    std::vector<std::string> Command(std::vector<std::string> command) const {
        if (asNobody)
            command.insert(command.begin(), {"/usr/bin/setpriv", fmt::format("--reuid={}", uid),
                                             fmt::format("--regid={}", gid), "--clear-groups", "--"});
        return command;
    }
};

// A PostgreSQL server of the suite's own: initdb in <working directory>/postgres, the
// server on a unix socket there, without durability (fsync off: the suite never kills it).
class TestDatabase {
public:
    TestDatabase() : folder_(std::filesystem::current_path().string() + "/postgres") {
        std::filesystem::create_directories(folder_);
        if (user_.asNobody) {
            // The temporary folder and the working directory are root's (0700): nobody needs
            // to pass through them to reach its own folder.
            for (const std::string& path :
                 {IsolatedEnvironment::Root(), std::filesystem::current_path().string()})
                ::chmod(path.c_str(), 0711);
            if (::chown(folder_.c_str(), user_.uid, user_.gid) != 0)
                return;
        }
        ready_ = RunCommand(user_.Command({std::string(kPostgresBin) + "initdb", "-D", folder_ + "/data",
                                           "-U", kDatabaseUser, "--auth=trust", "--no-sync", "-E", "UTF8",
                                           "--locale=C", "--no-instructions"})) == 0;
    }
    ~TestDatabase() {
        if (server_) {
            server_->Interrupt(); // its fast shutdown
            server_->Wait(kPatience);
        }
    }

    bool Ready() const { return ready_; }
    std::string ConnectionInfo() const {
        return fmt::format("host={} port={} user={} dbname=postgres", folder_, port_.Port(), kDatabaseUser);
    }

    // The same as a libpq URI, as a program's command line takes it.
    std::string Uri() const {
        return fmt::format("postgresql://{}@/postgres?host={}&port={}", kDatabaseUser, folder_, port_.Port());
    }

    bool Start() {
        server_ = std::make_unique<ChildProcess>(
            user_.Command({std::string(kPostgresBin) + "postgres", "-D", folder_ + "/data", "-k", folder_,
                           "-p", std::to_string(port_.Port()), "-c", "listen_addresses=", "-c", "fsync=off",
                           "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                           "shared_buffers=16MB", "-c", "max_connections=20"}),
            std::vector<std::string>{}, "postgres.out", "postgres.log");
        const bool up =
            WaitFor([this] { return PQping(ConnectionInfo().c_str()) == PQPING_OK || !Running(*server_); });
        if (!up || !Running(*server_)) {
            ADD_FAILURE() << ReadFileBytes("postgres.log");
            return false;
        }
        return true;
    }

private:
    std::string folder_;
    ServerUser user_;
    HeldPort port_; // names the socket (.s.PGSQL.<port>); no TCP listener
    bool ready_ = false;
    std::unique_ptr<ChildProcess> server_;
};

} // namespace kantrel::test::mqtt
