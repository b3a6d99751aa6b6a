// What the collector's own work costs per data set, without a broker: N data-set messages as
// a bench publishes them are read into rows (no database), then stored by the collector into
// an SQLite file in batches of 5000, as it stores a backlog. CPU time of this one thread; the
// file lies on the disk that holds $TMPDIR (else /tmp). With collect_bench.sh (the broker,
// the MQTT thread and PostgreSQL too) it tells the collector's share from the rest.
//
//   build/bin/collect_cpu_bench [--short] [data sets]     default 200000 (--short: 10000)
//
// Prints, as its last lines:
//   read_us_per_message <x>          a message read into its row
//   store_sqlite_us_per_message <x>  read and stored, its batch committed
//   sqlite_messages_per_cpu_s <N>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "collect/collected_message.h"
#include "collect/collector.h"
#include "collect/sqlite_store.h"
#include "short_run.h"

namespace {

using namespace kantrel;

constexpr std::size_t kBatch = 5000;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A data set as the recorder publishes it: its figures, id, run, part, station and operator.
std::vector<IncomingMessage> Messages(long count) {
    std::vector<IncomingMessage> messages;
    messages.reserve(static_cast<std::size_t>(count));
    for (long i = 1; i <= count; ++i)
        messages.push_back(
            {"kantrel731/bench-3/D731-0001/datasets",
             fmt::format(
                 R"({{"type":"dataset","number":{0},"timestamp":"2025-12-09T12:{1:02}:{2:02}.{3:03}+01:00",)"
                 R"("value":{0}.5,"min":1.25,"max":2.5,"min_avr":1.5,"max_avr":2.25,"unit":"N",)"
                 R"("id":"D731-0001/9f3c2a71d04be865/{0}","run":"9f3c2a71d04be865","part":"P-17",)"
                 R"("station":"bench-3","operator":"anna"}})",
                 i, i / 60000 % 60, i / 1000 % 60, i % 1000)});
    return messages;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = bench::TakeShortFlag(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : quick ? 10000 : 200000;
    const std::vector<IncomingMessage> messages = Messages(count);

    double start = CpuSeconds();
    std::size_t rows = 0;
    for (const IncomingMessage& message : messages)
        rows += ReadCollectedMessage(message.topic, message.payload, "2025-12-09T11:00:00.000Z").kind ==
                CollectedMessage::Kind::Row;
    const double readSeconds = CpuSeconds() - start;
    if (rows != messages.size()) {
        std::fprintf(stderr, "collect_cpu_bench: %zu of %zu messages read into rows\n", rows,
                     messages.size());
        return 1;
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("collect_cpu_bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::string error;
    auto store = OpenSqliteStore((folder / "lab.sqlite").string(), error);
    if (!store) {
        std::fprintf(stderr, "collect_cpu_bench: %s\n", error.c_str());
        return 1;
    }
    Collector collector(*store, [](const std::string&, const std::string&) {});
    start = CpuSeconds();
    for (std::size_t at = 0; at < messages.size(); at += kBatch) {
        const std::span<const IncomingMessage> batch(messages.data() + at,
                                                     std::min(kBatch, messages.size() - at));
        if (const StoreResult result = collector.Store(batch);
            result.outcome != StoreResult::Outcome::Committed) {
            std::fprintf(stderr, "collect_cpu_bench: %s\n", result.error.c_str());
            return 1;
        }
    }
    const double storeSeconds = CpuSeconds() - start;
    store.reset();
    std::filesystem::remove_all(folder);

    const double n = static_cast<double>(count);
    std::printf("read_us_per_message %.3f\n", readSeconds * 1e6 / n);
    std::printf("store_sqlite_us_per_message %.3f\n", storeSeconds * 1e6 / n);
    std::printf("sqlite_messages_per_cpu_s %.0f\n", n / storeSeconds);
    return 0;
}
