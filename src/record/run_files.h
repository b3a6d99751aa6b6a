#pragma once

// The files a run of kantrel731-record leaves for whoever reads its result: the output,
// the --summary file and the --junit report. The run claims them first (run_claims.h): a
// file that another run writes is left alone, and this run does not start. Then all three
// are opened and emptied as soon as the options are read, so that no run, not even one
// that ends before it records (no instrument, a scenario that cannot be read, a command
// line that cannot be read), leaves an earlier run's PASS behind; such a run leaves files
// that say how it ended, with its exit code. A file that cannot be replaced is removed
// (or emptied, where its folder lets no name go).
//
// At the end the exit code is decided once, from the run's outcome and the output's data
// on the disk, and every file states it: the summary file first, the JUnit report, then
// the output's last part (a pipe cannot take a line back). When a later one fails, the
// code becomes that of a failed output, and those written before say so instead (the
// summary file is written again, the JUnit report removed where it cannot be).

#include <functional>
#include <string>

#include "record/exit_code.h"
#include "record/junit_report.h"
#include "record/output_file.h"
#include "record/record_options.h"
#include "record/run_claims.h"
#include "record/run_report.h"

namespace kantrel::record {

class Console;

struct FilesOpened {
    // Another run writes one of them: nothing was touched, said on the console (exit 2).
    bool refused = false;
    // One of them cannot be written (said on the console); the others are still open, so
    // that they say how the run ended.
    bool failed = false;
    // One file named for two of them: a usage error (each is opened once).
    std::string usageError;
};

class RunFiles {
public:
    // standardOutputClosed: the program was started without standard output (the output
    // then fails, when it is standard output).
    FilesOpened Open(const RecordOptions& options, const std::string& station, bool standardOutputClosed,
                     Console& console);
    // Only --summary and --junit, for a run that ends before it starts (its command line
    // or its settings refused): the output stays as it is.
    FilesOpened OpenReports(const RecordOptions& options, const std::string& station, Console& console);

    OutputFile& Output() { return output_; }
    // Null without --junit.
    JunitReport* Junit() { return junit_.IsOpen() ? &junit_ : nullptr; }

    // Writes the output's last part with the exit code it is given: false when the
    // output failed (said by the writer).
    using OutputEnd = std::function<bool(int exitCode)>;
    // Ends the JUnit report, writes the summary and the output's end of a run that ended
    // so. A file that fails counts as a failed output. The run's exit code.
    int Finish(RunOutcome outcome, RunSummary summary, const RunInfo& info, double seconds,
               const std::string& runError, Console& console, const OutputEnd& endOutput = {});

private:
    FilesOpened OpenFiles(const RecordOptions& options, const std::string& station, bool withOutput,
                          bool standardOutputClosed, Console& console);
    bool OpenSummary(const std::string& path, Console& console);
    bool OpenJunit(const std::string& path, const std::string& station, Console& console);
    bool WriteSummary(RunSummary summary, int exitCode, Console& console);

    RunClaims claims_; // let go of after the files are closed
    OutputFile output_;
    OutputFile summary_;
    JunitReport junit_;
    std::string summaryPath_, junitPath_;
    bool junitOpened_ = false; // stays true when writing its cases fails later
    bool openFailed_ = false;
};

} // namespace kantrel::record
