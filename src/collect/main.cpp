// kantrel731-collect: stores what the benches publish in the lab's database.
//
// The MQTT thread (collect_link.h) puts each message into a bounded queue
// (message_queue.h); the writer thread takes batches of up to --batch messages, or what
// came within --batch-ms, and stores each in one transaction (collector.h), then publishes
// the stored marks. SIGTERM or SIGINT ends the connection, stores what was received and
// exits.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>
#include <thread>

#include "collect/collect_link.h"
#include "collect/collect_options.h"
#include "collect/collect_store.h"
#include "collect/collector.h"
#include "collect/message_queue.h"
#include "core/file_paths.h"
#include "publish/password_file.h"

namespace {

using namespace kantrel;

constexpr auto kReconnectPause = std::chrono::seconds(2);
constexpr auto kStopPatience = std::chrono::seconds(10);

void Say(const std::string& text) {
    std::fprintf(stderr, "kantrel731-collect: %s\n", text.c_str());
    std::fflush(stderr);
}

// Stores batches until the queue is closed and empty. A database that is away holds the
// batch in hand and is tried again; the queue meanwhile fills and the broker keeps the rest.
// Once the program ends (SIGTERM) a database that stays away is waited for until the queue's
// stop deadline, then what was received and not stored is said and given up.
void WriteBatches(MessageQueue& queue, Collector& collector, CollectStore& store,
                  const CollectOptions& options) {
    std::string lastFailure;
    while (true) {
        std::vector<IncomingMessage> batch = queue.PopBatch(options.batchMessages, options.batchWait);
        if (batch.empty()) {
            if (queue.Closed() && queue.Size() == 0)
                return;
            collector.Recheck();
            continue;
        }
        while (true) {
            const StoreResult result = collector.Store(batch);
            if (result.outcome == StoreResult::Outcome::Committed) {
                if (!lastFailure.empty())
                    Say("storing again into the " + store.Description());
                lastFailure.clear();
                break;
            }
            if (result.error != lastFailure)
                Say(result.error + "; trying again");
            lastFailure = result.error;
            if (const auto giveUpAt = queue.StopDeadline()) {
                if (std::chrono::steady_clock::now() >= *giveUpAt) {
                    Say(fmt::format("stopping: {} messages received are not stored (the database is away); "
                                    "benches that wait for the stored mark send them again",
                                    batch.size() + queue.Size()));
                    return;
                }
            }
            std::this_thread::sleep_for(kReconnectPause);
            std::string error;
            store.Reconnect(error);
        }
    }
}

int Run(const CollectOptions& options) {
    std::string password;
    if (!options.passwordFile.empty()) {
        std::string error;
        if (!ReadPasswordFile(options.passwordFile, password, error)) {
            Say("--mqtt-password-file: " + error);
            return 2;
        }
    }
    if (!options.caFile.empty())
        if (const auto problem = CaFileProblem(options.caFile)) {
            Say("--mqtt-ca: " + *problem);
            return 2;
        }
    std::string target = options.database;
    if (target.empty()) {
        const auto fallback = DefaultCollectDatabase();
        if (!fallback) {
            Say("no database: give --db, or set HOME or XDG_DATA_HOME for the default file");
            return 1;
        }
        target = *fallback;
    }
    if (!IsPostgresTarget(target))
        if (const std::string problem = MakeFolderForFiles(FolderOf(target)); !problem.empty()) {
            Say(fmt::format("cannot make the folder of {}: {}", target, problem));
            return 1;
        }
    std::string error;
    const std::unique_ptr<CollectStore> store = OpenCollectStore(target, error);
    if (!store) {
        Say(error);
        return 1;
    }
    if (!options.quiet)
        Say("storing into the " + store->Description());

    // Signals are taken by this thread alone (sigwait), never by the workers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    MessageQueue queue(options.maxQueued);
    CollectLink* linkForMarks = nullptr;
    Collector collector(*store, [&](const std::string& topic, const std::string& payload) {
        linkForMarks->Publish(topic, payload);
    });
    CollectLink link(options, password,
                     {[&](std::string topic, std::string payload) {
                          queue.Push({std::move(topic), std::move(payload)});
                      },
                      [&](const std::string& text) {
                          if (!options.quiet || text.find("refused") != std::string::npos ||
                              text.find("cannot") != std::string::npos)
                              Say(text);
                      }});
    linkForMarks = &link;
    if (!link.Start(error)) {
        Say("MQTT: " + error);
        return 1;
    }
    std::thread writer([&] { WriteBatches(queue, collector, *store, options); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // What the broker handed over is stored before the end; nothing more comes after the
    // disconnect.
    link.Disconnect();
    queue.BeginStop(std::chrono::steady_clock::now() + kStopPatience);
    link.Stop();
    queue.Close();
    writer.join();
    if (const std::size_t dropped = queue.Dropped(); dropped > 0)
        Say(fmt::format(
            "{} messages received while stopping could not wait for the database and are not stored",
            dropped));
    if (!options.quiet) {
        const CollectorCounts& counts = collector.Counts();
        Say(fmt::format("stopped: {} messages stored, {} rejected, in {} transactions", counts.stored,
                        counts.rejected, counts.batches));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const CollectCommandLine commandLine =
        ParseCollectCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!commandLine.error.empty()) {
        Say(commandLine.error + " (see --help)");
        return 2;
    }
    if (commandLine.help) {
        std::fputs(CollectUsage().c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("kantrel731-collect %s\n", KANTREL_VERSION);
        return 0;
    }
    return Run(commandLine.options);
}
