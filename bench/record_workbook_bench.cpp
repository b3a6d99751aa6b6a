// The recorder's workbook (--format xlsx) at its row limit: 1,048,575 data sets go through
// OutputWorkbook and the workbook replaces the run's output file, as kantrel731-record
// --format xlsx --out FILE does. Prints, as its last lines:
//   data_sets <N>        the rows the workbook holds
//   seconds <s>          wall time of adding the data sets and writing the file
//   peak_rss_MB <MB>     the peak resident memory of the process
//   file_MB <MB>         the size of the workbook
// Usage: record_workbook_bench [--short] [DATA_SETS]   (default: the row limit; --short: 10000)

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "record/output_file.h"
#include "record/output_format_workbook.h"
#include "short_run.h"

namespace {

using namespace kantrel;
using namespace kantrel::record;

constexpr double kMB = 1024.0 * 1024.0;

// A data set as the instrument gives it: the value texts vary, the time goes on by 1 ms.
tDataListArray RowOf(std::int64_t n) {
    tDataListArray row;
    const double value = 250.0 + static_cast<double>(n % 1000) / 100.0;
    row.meanText = fmt::format("{:8.2f}", value);
    row.minText = fmt::format("{:8.2f}", value - 0.5);
    row.maxText = fmt::format("{:8.2f}", value + 0.5);
    row.minAvrText = fmt::format("{:8.2f}", value - 0.25);
    row.maxAvrText = fmt::format("{:8.2f}", value + 0.25);
    row.timestamp = 46369.5 + static_cast<double>(n) / 86400000.0;
    return row;
}

long PeakRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const bool shortRun = bench::TakeShortFlag(argc, argv);
    const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : shortRun ? 10000 : kWorkbookMaxDataSets;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("record_workbook_bench-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "run.xlsx").string();

    OutputContext context;
    context.format = OutputFormat::Xlsx;
    context.unit = "N";
    context.decimalSeparator = ".";
    context.withVerdict = true;
    RunInfo run;
    run.identified = true;
    run.deviceSerial = "D731-0001";
    run.unit = "N";
    RunSummary summary;

    const auto start = std::chrono::steady_clock::now();
    OutputFile output;
    if (!output.Open(path)) {
        fmt::print(stderr, "{}\n", output.Error());
        return 1;
    }
    OutputWorkbook workbook;
    for (std::int64_t n = 1; n <= count; ++n) {
        const tDataListArray row = RowOf(n);
        workbook.Add(context, {n, &row, {}, Verdict::Pass, false});
    }
    if (const std::string error = workbook.Finish(context, run, summary, path, output); !error.empty()) {
        fmt::print(stderr, "{}\n", error);
        return 1;
    }
    output.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fileMB = static_cast<double>(std::filesystem::file_size(path)) / kMB;
    std::filesystem::remove_all(folder);

    fmt::print("data_sets {}\n", workbook.Size());
    fmt::print("seconds {:.3f}\n", seconds);
    fmt::print("peak_rss_MB {:.1f}\n", static_cast<double>(PeakRssKilobytes()) / 1024.0);
    fmt::print("file_MB {:.3f}\n", fileMB);
    return 0;
}
