/*
 * Claims every file a run writes through RunClaims, opens them, and at the end writes the summary
 * and the JUnit report with the run's exit code. A claim that finds a file taken refuses the run
 * before any file is opened. A file named twice becomes a usage error, and only its first naming
 * is opened. When a later step fails and raises the exit code, Finish rewrites or removes the
 * reports already written, so that they do not state the old code.
 */
#include "record/run_files.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

#include "core/replace_file.h"
#include "record/console_report.h"

namespace kantrel::record {

namespace {

constexpr std::string_view kProgram = "kantrel731-record: ";

// With withOutput false, as OpenReports passes it, neither standard output nor --out is claimed.
std::vector<NamedFile> NamedFiles(const RecordOptions& options, bool withOutput) {
    // The reports first: where one file is named twice, the report is written there.
    std::vector<NamedFile> named;
    if (!options.junitPath.empty())
        named.push_back({"--junit", options.junitPath});
    if (!options.summaryPath.empty())
        named.push_back({"--summary", options.summaryPath});
    // The curves folder counts only for a --test run; otherwise it is neither claimed nor opened.
    if (options.mode == RecordMode::Test && !options.test.curvesFolder.empty())
        named.push_back({"--curves", options.test.curvesFolder});
    if (withOutput)
        named.push_back(options.outPath.empty() ? NamedFile{"standard output", ""}
                                                : NamedFile{"--out", options.outPath});
    return named;
}

} // namespace

FilesOpened RunFiles::Open(const RecordOptions& options, const std::string& station,
                           bool standardOutputClosed, Console& console) {
    return OpenFiles(options, station, true, standardOutputClosed, console);
}

FilesOpened RunFiles::OpenReports(const RecordOptions& options, const std::string& station,
                                  Console& console) {
    // Only the reports are claimed and opened here, so standardOutputClosed plays no part.
    return OpenFiles(options, station, false, false, console);
}

FilesOpened RunFiles::OpenFiles(const RecordOptions& options, const std::string& station, bool withOutput,
                                bool standardOutputClosed, Console& console) {
    const std::vector<NamedFile> named = NamedFiles(options, withOutput);
    const ClaimResult claim = claims_.Claim(named);
    FilesOpened opened;
    // Taken means another run holds one of the files; Claim has already let go of every lock, and
    // nothing is opened.
    if (claim.outcome == ClaimResult::Outcome::Taken) {
        console.Error(std::string(kProgram) + claim.message + "\n");
        opened.refused = true;
        return opened;
    }
    // A repeat does not stop the run here: the message goes back as a usage error, and the other
    // files are still opened.
    if (claim.outcome == ClaimResult::Outcome::SameFileTwice)
        opened.usageError = claim.message;
    // An option counts as given only if it is in the list and its entry is not a repeat. Example:
    // --summary x and --out x put the summary at index 0 and --out at index 1, which is repeated,
    // so the summary gets the file and the output is skipped.
    const auto given = [&](std::string_view option) {
        for (std::size_t i = 0; i < named.size(); ++i)
            if (named[i].option == option)
                return std::find(claim.repeated.begin(), claim.repeated.end(), i) == claim.repeated.end();
        return false;
    };
    bool ok = true;
    // ok stays on the right of &&, so each open runs even after an earlier one failed, and every
    // failure is reported.
    if (given("--junit"))
        ok = OpenJunit(options.junitPath, station, console) && ok;
    if (given("--summary"))
        ok = OpenSummary(options.summaryPath, console) && ok;
    if (given("--out") || given("standard output")) {
        if (!(options.outPath.empty() ? output_.OpenStandardOutput(standardOutputClosed)
                                      : output_.Open(options.outPath))) {
            console.Error(std::string(kProgram) + output_.Error() + "\n");
            ok = false;
        }
    }
    // openFailed_ makes Finish count the output as failed, whatever the outcome passed in says.
    openFailed_ = !ok;
    opened.failed = !ok;
    return opened;
}

bool RunFiles::OpenSummary(const std::string& path, Console& console) {
    summaryPath_ = path;
    if (summary_.Open(path))
        return true;
    console.Error(std::string(kProgram) + summary_.Error() + "\n");
    // An earlier run's summary that cannot be replaced does not stay.
    DiscardFile(path);
    return false;
}

bool RunFiles::OpenJunit(const std::string& path, const std::string& station, Console& console) {
    junitPath_ = path;
    // junitOpened_ keeps Finish from finishing a report that never opened.
    junitOpened_ = junit_.Open(path, station);
    if (junitOpened_)
        return true;
    console.Error(std::string(kProgram) + junit_.Error() + "\n");
    DiscardFile(path);
    return false;
}

bool RunFiles::WriteSummary(RunSummary summary, int exitCode, Console& console) {
    summary.exitCode = exitCode;
    // The summary is appended and synced; on failure it is closed and removed, so no partial
    // summary remains.
    summary_.Append(FormatSummaryObject(summary) + "\n");
    if (summary_.Sync())
        return true;
    console.Error(std::string(kProgram) + summary_.Error() + "\n");
    summary_.Close();
    DiscardFile(summaryPath_);
    return false;
}

int RunFiles::Finish(RunOutcome outcome, RunSummary summary, const RunInfo& info, double seconds,
                     const std::string& runError, Console& console, const OutputEnd& endOutput) {
    outcome.outputFailed = outcome.outputFailed || openFailed_;
    int code = ExitCodeFor(outcome);
    // Marks the output as failed and recomputes the code, so that the files written afterwards
    // state the raised code.
    const auto failed = [&] {
        outcome.outputFailed = true;
        code = ExitCodeFor(outcome);
    };
    std::optional<int> summaryStates, junitStates; // the code each file says
    if (summary_.IsOpen()) {
        if (WriteSummary(summary, code, console))
            summaryStates = code;
        else
            failed();
    }
    if (junitOpened_) {
        if (junit_.Finish(info, seconds, code, runError)) {
            junitStates = code;
        } else {
            // A report whose cases could not be written has closed its temporary file;
            // one renamed into place whose folder could not be flushed says a code that
            // is no longer the run's.
            console.Error(std::string(kProgram) + junit_.Error() + "\n");
            DiscardFile(junitPath_);
            failed();
        }
    }
    // endOutput gets the code so far, and its failure can still raise the code after both reports
    // are written.
    if (endOutput && !endOutput(code))
        failed();
    // A later file failed: the ones written before say the new code, or nothing.
    if (summaryStates && *summaryStates != code &&
        !(summary_.StartOver() && WriteSummary(summary, code, console)))
        console.Error(fmt::format("{}the summary \"{}\" is removed: it said exit code {}\n", kProgram,
                                  summaryPath_, *summaryStates));
    // The JUnit report is not written again: a report that states a stale code is removed.
    if (junitStates && *junitStates != code) {
        DiscardFile(junitPath_);
        console.Error(fmt::format("{}the JUnit report \"{}\" is removed: it said exit code {}\n", kProgram,
                                  junitPath_, *junitStates));
    }
    summary_.Close(); // on its disk already
    return code;
}

} // namespace kantrel::record
