#pragma once

// The files a run of kantrel731-record leaves for whoever reads its result: the output,
// the --summary file and the --junit report. All three are opened and emptied as soon as
// the options are read, so that no run, not even one that ends before it records (no
// instrument, a scenario that cannot be read), leaves an earlier run's PASS behind; such a
// run leaves files that say how it ended, with its exit code.

#include <string>

#include "record/exit_code.h"
#include "record/junit_report.h"
#include "record/output_file.h"
#include "record/record_options.h"
#include "record/run_report.h"

namespace kantrel::record {

class Console;

class RunFiles {
public:
    // False when one of them cannot be written (said on the console); the others are
    // still open, so that they say how the run ended.
    bool Open(const RecordOptions& options, const std::string& station, Console& console);

    OutputFile& Output() { return output_; }
    // Null without --junit.
    JunitReport* Junit() { return junit_.IsOpen() ? &junit_ : nullptr; }

    // Ends the JUnit report and writes the summary of a run that ended so. A file that
    // fails counts as a failed output. The run's exit code.
    int Finish(RunOutcome outcome, RunSummary summary, const RunInfo& info, double seconds,
               const std::string& runError, Console& console);

private:
    OutputFile output_;
    OutputFile summary_;
    JunitReport junit_;
    bool junitOpened_ = false; // stays true when writing its cases fails later
    bool openFailed_ = false;
};

} // namespace kantrel::record
