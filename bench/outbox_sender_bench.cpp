// What the publisher's bookkeeping costs per data set, without a network: a recording of
// 10,000 data sets (with their instants, as the flight recorder writes them) is drained
// through OutboxSender into a broker that acknowledges every message at once, a window of
// 1000 at a time, its position written once a second as the publisher does. The folder
// lies on the disk that holds $TMPDIR (else /tmp).
//
//   build/bin/outbox_sender_bench [--short] [data sets]     default 10000 (--short: 1000)
//
// Prints, as its last lines:
//   drain_cpu_ms <x>           CPU time of the whole drain (one thread)
//   drain_wall_ms <x>
//   cpu_us_per_data_set <x>    at 1 kHz, x/10 is the percentage of one core
//   published <N>              acknowledged (= data sets)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>

#include "publish/outbox_sender.h"
#include "recording/outbox_position.h"
#include "short_run.h"

namespace {

using namespace kantrel;

std::chrono::nanoseconds ThreadCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

constexpr const char* kRecording = "recording-2026-03-29_00-00-00-000Z.txt";

std::string RecordingBytes(int dataSets) {
    std::string bytes = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                        "[MinFilt] = N\t[MaxFilt] = N\t(1ms)\r\n";
    for (int i = 1; i <= dataSets; ++i)
        bytes += fmt::format("{} 2026-03-29T01:{:02}:{:02}.{:03}+01:00\t29.03.2026\t01:{:02}:{:02}\t{:03}\t   {}.5\t"
                             "   1.0\t   2.0\t   1.2\t   1.8\r\n",
                             i, i / 60000 % 60, i / 1000 % 60, i % 1000, i / 60000 % 60, i / 1000 % 60, i % 1000,
                             i % 3000);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    const bool shortRun = bench::TakeShortFlag(argc, argv);
    const int dataSets = argc > 1 ? std::max(1, std::atoi(argv[1])) : shortRun ? 1000 : 10000;
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/outbox-sender-bench-XXXXXX";
    if (!mkdtemp(folder.data()))
        return 2;
    const std::string bytes = RecordingBytes(dataSets);
    std::ofstream(folder + "/" + kRecording, std::ios::binary) << bytes;
    const auto header = static_cast<std::int64_t>(bytes.find('\n') + 1);
    if (WriteOutboxPosition(folder, kRecording, {"D731-0001", 0, header, "", "00000000000000a1"}) != 0)
        return 2;

    OutboxSenderOptions options;
    options.folder = folder;
    options.topicPrefix = "kantrel731/bench";
    OutboxSender sender(options);
    std::vector<int> handedOver;
    int nextId = 0;
    const OutboxSender::Send send = [&](const std::string&, const std::string&) {
        handedOver.push_back(++nextId);
        return SendOutcome{nextId, false, {}};
    };
    const auto cpuBegin = ThreadCpuTime();
    const auto wallBegin = std::chrono::steady_clock::now();
    sender.Scan({}, "");
    sender.Count();
    while (sender.Waiting() > 0) {
        sender.SendMore(1000, send);
        for (const int id : handedOver)
            sender.Acknowledged(id);
        handedOver.clear();
        sender.Persist(false);
        sender.Count();
    }
    sender.Persist(true);
    const auto cpu = ThreadCpuTime() - cpuBegin;
    const auto wall = std::chrono::steady_clock::now() - wallBegin;
    std::filesystem::remove_all(folder);

    const double cpuMs = std::chrono::duration<double, std::milli>(cpu).count();
    std::printf("drain_cpu_ms %.1f\n", cpuMs);
    std::printf("drain_wall_ms %.1f\n", std::chrono::duration<double, std::milli>(wall).count());
    std::printf("cpu_us_per_data_set %.2f\n", cpuMs * 1000.0 / dataSets);
    std::printf("published %lld\n", static_cast<long long>(sender.Published()));
    return sender.Published() == dataSets ? 0 : 1;
}
