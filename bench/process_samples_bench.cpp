// Throughput of the processing cycle. Prints, as its last three lines:
//   samples_per_s_avg100 <N>       averaging count 100, no recording
//   datasets_per_s_avg1_auto <N>   averaging count 1 with automatic recording: every
//                                  sample stores a data set with its texts, time and date
//   samples_per_s_avg100_test_armed <N>
//                                  averaging count 100 with a test armed on a pull that
//                                  rises for a second and breaks (one test a second),
//                                  the finished tests taken after every call
// It also counts heap allocations per sample of the first run (expected 0). Times are the
// CPU time of the thread, so that other programs on a busy machine do not count.
// Usage: process_samples_bench [--short]   (--short: a fiftieth of the samples and data sets)

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <time.h>

#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "measure/test_detector.h"
#include "platform/posix_regional_settings.h"
#include "short_run.h"

namespace {
std::atomic<long long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kantrel;
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void UseTypicalParameters() {
    DeviceParameters p;
    p.fullScale = 1000;
    p.nominalValue = 1000;
    p.calPointCount = 3;
    p.calInput = {0, 500, 1000, 0, 0};
    p.calOutput = {0, 510, 1000, 0, 0};
    p.unitText = "N";
    deviceParameters = p;
    readoutMask = kReadoutComplete;
}

std::int16_t Scattered(long long n) { return static_cast<std::int16_t>(n * 37 % 20000); }
// Rises from 0 to 19980 counts in a second, then drops back at once.
std::int16_t Pull(long long n) { return static_cast<std::int16_t>(n % 1000 * 20); }

void Fill(TMeasData& store, int count, long long base, std::int16_t (*signal)(long long)) {
    std::int32_t w = store.ringWriteIndex.load();
    for (int i = 0; i < count; ++i) {
        store.sampleRing[static_cast<std::size_t>(w)] = SampleEntry{'0', signal(base + i)};
        w = (w + 1) % kSampleRingSize;
    }
    store.ringWriteIndex.store(w);
}

// Runs `total` samples through ProcessSamples, 999 at a time; returns the seconds spent
// inside ProcessSamples (and, with a test armed, in taking the finished tests).
double Run(TMeasData& store, long long total, long long* allocationsSeen,
           std::int16_t (*signal)(long long) = Scattered) {
    double seconds = 0;
    long long allocated = 0;
    for (long long done = 0; done < total; done += 999) {
        Fill(store, 999, done, signal);
        const long long before = allocations.load();
        const double start = ThreadSeconds();
        store.ProcessSamples();
        if (testDetector) testDetector->TakeFinished();
        seconds += ThreadSeconds() - start;
        allocated += allocations.load() - before;
    }
    if (allocationsSeen) *allocationsSeen = allocated;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long long share = bench::TakeShortFlag(argc, argv) ? 50 : 1; // of the samples and data sets
    PosixRegionalSettings regionalSettings("de_DE.UTF-8");
    ports().regional = &regionalSettings;
    UseTypicalParameters();

    const long long samples = 50'000'000 / share;
    TMeasData averaging(100);
    Run(averaging, 999 * 100, nullptr);  // warm-up
    long long allocated = 0;
    const double avgSeconds = Run(averaging, samples, &allocated);
    // Formatting the texts of a completed mean may allocate; per sample it must be zero.
    std::printf("allocations_per_mean_avg100 %.2f\n", static_cast<double>(allocated) / (samples / 100.0));

    const long long datasets = 2'000'000 / share;
    TMeasData recording(1);
    recording.SetAutoRecording(true);
    Run(recording, 100'000, nullptr);  // warm-up
    const double autoSeconds = Run(recording, datasets, nullptr);

    TestDetector detector;
    TestSettings test;
    test.startLevel = 20;
    test.breakDropPercent = 50;
    test.breakArmLevel = 100;
    test.stopLevel = 10;
    if (!detector.Arm(test)) return 1;
    testDetector = &detector;
    TMeasData armed(100);
    Run(armed, 999 * 100, nullptr, Pull); // warm-up
    const double armedSeconds = Run(armed, samples, nullptr, Pull);
    testDetector = nullptr;

    std::printf("samples_per_s_avg100 %.0f\n", static_cast<double>(samples) / avgSeconds);
    std::printf("datasets_per_s_avg1_auto %.0f\n", static_cast<double>(datasets) / autoSeconds);
    std::printf("samples_per_s_avg100_test_armed %.0f\n", static_cast<double>(samples) / armedSeconds);
    return 0;
}
