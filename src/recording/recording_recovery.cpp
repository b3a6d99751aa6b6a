/*
 * Turns a RecoveryOffer into the offer's text, a data file for the table, and saved files.
 * CollectUnsaved reads each recording's complete lines and keeps those inside its unsaved ranges
 * without their number. It groups consecutive recordings of one header, and RecoveredFileBytes
 * numbers a group anew from 1. SaveRecovered writes one file per group at the paths from
 * RecoveryFilePaths, then the tests, one table per run of one unit, with their curves. Only then
 * does it mark in the state files what went into written files.
 */
#include "recording/recording_recovery.h"

#include <fmt/format.h>

#include "core/file_paths.h"
#include "core/ports.h"
#include "files/test_curve_file.h"
#include "files/test_results_text.h"
#include "recording/tests_curves.h"

namespace kantrel {

std::int64_t RecoveryOffer::Count() const {
    std::int64_t count = 0;
    for (const UnsavedRecording& recording : recordings)
        count += recording.Count();
    return count;
}

std::string UnsavedText(const RecoveryOffer& offer) {
    // With no tests, only the data-set text is given, even when the count is 0.
    if (offer.tests.empty())
        return DataSetsText(offer.Count());
    if (offer.recordings.empty())
        return TestsText(offer.TestCount());
    return fmt::format("{} and {}", DataSetsText(offer.Count()), TestsText(offer.TestCount()));
}

std::vector<TestsFileCount> TestsFilesOf(const RecoveryOffer& offer) {
    std::vector<TestsFileCount> files;
    for (const UnsavedTest& test : offer.tests) {
        // Tests of one file merge into one entry only while they follow each other in offer.tests;
        // the same file met again later starts a new entry.
        if (files.empty() || files.back().name != test.where.file)
            files.push_back({test.where.file, 0});
        ++files.back().tests;
    }
    return files;
}

std::string RecoveryMessage(const RecoveryOffer& offer) {
    std::string text = fmt::format("An earlier run ended with {} not saved.\n"
                                   "They are kept in {}",
                                   UnsavedText(offer), offer.folder);
    const NamedFiles files = FilesNamedInOffer(offer);
    for (const OfferedFile& file : files.named)
        text += fmt::format("\n{} ({})", file.name,
                            file.tests == 0 ? DataSetsText(file.dataSets) : TestsText(file.tests));
    if (files.more > 0)
        text += fmt::format("\n\u2026 and {} more", files.more);
    return text;
}

NamedFiles FilesNamedInOffer(const RecoveryOffer& offer) {
    NamedFiles files;
    // The first kFilesNamedInOffer (5) files are named and the rest counted. With 4 recordings and
    // 3 tests files, all recordings and one tests file are named, and `more` is 2.
    const auto add = [&files](OfferedFile file) {
        if (files.named.size() < kFilesNamedInOffer)
            files.named.push_back(std::move(file));
        else
            ++files.more;
    };
    for (const UnsavedRecording& recording : offer.recordings)
        add({recording.name, recording.Count(), 0});
    for (const TestsFileCount& file : TestsFilesOf(offer))
        add({file.name, 0, file.tests});
    return files;
}

std::vector<RecoveredGroup> CollectUnsaved(const RecoveryOffer& offer) {
    std::vector<RecoveredGroup> groups;
    for (const UnsavedRecording& recording : offer.recordings) {
        std::string header;
        std::vector<std::string> lines;
        std::vector<std::int64_t> numbers;
        // The range iterator only moves forward, so the unsaved ranges must be sorted and the
        // lines arrive in rising number.
        auto range = recording.unsaved.begin();
        const bool read = ForEachCompleteLine(
            offer.folder, recording.name, [&](std::int64_t number, std::string_view line) {
                if (number == 0) {
                    header = line;
                    return true;
                }
                while (range != recording.unsaved.end() && range->last < number)
                    ++range;
                // No range is left for this or any later line, so the callback answers false.
                if (range == recording.unsaved.end())
                    return false;
                if (number >= range->first) {
                    // The number and the instant kept behind it are the recording's: the
                    // recovered file numbers anew, as SAVE writes.
                    const std::size_t tab = line.find('\t');
                    // The text from the first TAB on is kept. A line without a TAB is kept as an
                    // empty line, so numbers and lines stay paired.
                    lines.emplace_back(tab == std::string_view::npos ? std::string_view() : line.substr(tab));
                    numbers.push_back(number);
                }
                return true;
            },
            offer.readBound);
        // A recording that failed to read, had no header or gave no lines is left out of `from`,
        // so it is never marked saved.
        if (!read || header.empty() || lines.empty())
            continue;
        // A new group starts whenever the header differs from the previous group's. Recordings of
        // one header with another between them end up in separate groups.
        if (groups.empty() || groups.back().header != header)
            groups.push_back({header, {}, {}, {}});
        RecoveredGroup& group = groups.back();
        for (const std::int64_t number : numbers)
            group.origins.push_back({group.from.size(), number});
        group.lines.insert(group.lines.end(), std::make_move_iterator(lines.begin()),
                           std::make_move_iterator(lines.end()));
        group.from.push_back(recording);
    }
    return groups;
}

std::vector<UnsavedRecording> RecoveredGroup::LinesOf(std::size_t first, std::size_t last) const {
    std::vector<UnsavedRecording> recordings;
    // Each line adds a one-line range. Consecutive lines of the same recording share one entry,
    // and `last` is clipped to the lines there are.
    for (std::size_t i = first; i <= last && i < origins.size(); ++i) {
        const Origin& origin = origins[i];
        if (recordings.empty() || recordings.back().name != from[origin.recording].name)
            recordings.push_back({from[origin.recording].name, {}});
        AddLineRange(recordings.back().unsaved, {origin.line, origin.line});
    }
    return recordings;
}

std::string RecoveredFileBytes(const RecoveredGroup& group, std::size_t limit) {
    // For example, 1000 lines with limit 300 start at index 700. The newest 300 are written and
    // numbered 1 to 300.
    const std::size_t from = limit == 0 || group.lines.size() <= limit ? 0 : group.lines.size() - limit;
    std::string bytes = group.header + "\r\n";
    std::int64_t number = 1;
    for (std::size_t i = from; i < group.lines.size(); ++i)
        fmt::format_to(std::back_inserter(bytes), "{}{}\r\n", number++, group.lines[i]);
    return bytes;
}

namespace {

struct PathParts {
    std::string stem;      // up to the extension
    std::string extension; // ".txt"; empty for none
};
PathParts SplitExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot in a folder's name or at the start of the file's name begins no extension.
    const bool hasExtension = dot != std::string::npos && dot > NameStart(path);
    return hasExtension ? PathParts{path.substr(0, dot), path.substr(dot)} : PathParts{path, {}};
}

} // namespace

std::vector<std::string> RecoveryFilePaths(const std::string& path, std::size_t groups) {
    std::vector<std::string> paths;
    const PathParts parts = SplitExtension(path);
    for (std::size_t i = 0; i < groups; ++i)
        paths.push_back(i == 0 ? path : fmt::format("{}_{}{}", parts.stem, i + 1, parts.extension));
    return paths;
}

std::string TestsResultsPathBeside(const std::string& dataPath) {
    const PathParts parts = SplitExtension(dataPath);
    // "out.txt" gives "out-tests.txt"; a path without an extension gets "-tests" at its end.
    return parts.stem + "-tests" + parts.extension;
}

namespace {

// The curves kept for the tests go into the folder beside their results file, as Tests Save
// writes them (made at the first curve), read a bounded number at a time; the tests
// without one are counted.
SaveResult SaveRecoveredCurves(const std::string& resultsPath, std::span<const UnsavedTest> tests,
                               const RecoveryOffer& offer, std::int64_t& withoutCurve,
                               const FileCalls& calls) {
    constexpr std::size_t kCurvesAtOnce = 100;
    std::string folder;
    // Curves are read 100 tests at a time, so no more than that many curves are held at once.
    for (std::size_t from = 0; from < tests.size(); from += kCurvesAtOnce) {
        const std::span<const UnsavedTest> some =
            tests.subspan(from, std::min(kCurvesAtOnce, tests.size() - from));
        std::vector<KeptCurve> curves = ReadKeptCurves(some, offer.readBound);
        std::vector<TestResult> withCurve;
        for (std::size_t i = 0; i < some.size(); ++i) {
            if (curves[i].points.empty()) {
                ++withoutCurve;
                continue;
            }
            withCurve.push_back(some[i].result);
            withCurve.back().curve = std::move(curves[i].points);
            withCurve.back().preTriggerPoints = curves[i].preTriggerPoints;
        }
        if (withCurve.empty())
            continue;
        // The curves folder is made only at the first test with a curve. Tests that kept no curve
        // leave no folder.
        if (folder.empty()) {
            folder = CurvesFolderBeside(resultsPath);
            if (const std::string cause = MakeFolderForFiles(folder, calls); !cause.empty())
                return {false, fmt::format("Cannot save to \"{}\": {}", folder, cause), ENOTDIR};
        }
        // Every test of a table shares one unit, so the chunk's first test gives it.
        if (SaveResult saved = SaveTestCurves(folder, withCurve, some.front().unit, calls); !saved)
            return saved;
    }
    return {};
}

// The tests of the offer as tables, one for each run of tests of the same unit, to `path`
// and beside it ("name_2.txt"), each with the curves kept for them; the tests written are
// added to `written`.
void SaveRecoveredTests(const RecoveryOffer& offer, const std::string& path, RecoverySave& save,
                        std::vector<TestLine>& written, const FileCalls& calls) {
    struct Table {
        std::string unit;
        std::vector<TestResult> results;
        std::vector<UnsavedTest> tests;
    };
    std::vector<Table> tables;
    // A new table starts whenever the unit changes from the previous test's.
    for (const UnsavedTest& test : offer.tests) {
        if (tables.empty() || tables.back().unit != test.unit)
            tables.push_back({test.unit, {}, {}});
        tables.back().results.push_back(test.result);
        tables.back().tests.push_back(test);
    }
    const std::vector<std::string> paths = RecoveryFilePaths(path, tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        save.result = SaveTestResults(paths[i], tables[i].results, tables[i].unit, regional().DecimalSeparator(),
                                      calls);
        if (save.result)
            save.result =
                SaveRecoveredCurves(paths[i], tables[i].tests, offer, save.testsWithoutCurve, calls);
        // The first failure stops here with save.result holding it. Tables written before stay
        // counted and are marked saved.
        if (!save.result)
            return;
        // A table counts as written only once both its results and its curves are saved.
        save.paths.push_back(paths[i]);
        save.tests += static_cast<std::int64_t>(tables[i].results.size());
        for (const UnsavedTest& test : tables[i].tests)
            written.push_back(test.where);
    }
}

} // namespace

RecoverySave SaveRecovered(const RecoveryOffer& offer, const std::string& path, const FileCalls& calls) {
    RecoverySave save;
    const std::vector<RecoveredGroup> groups = CollectUnsaved(offer);
    const std::vector<std::string> paths = RecoveryFilePaths(path, groups.size());
    std::vector<UnsavedRecording> written;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        save.result = SaveFileReplacing(paths[i], RecoveredFileBytes(groups[i]), calls);
        // Writing stops at the first failed group; later groups and all tests stay unsaved.
        if (!save.result)
            break;
        save.paths.push_back(paths[i]);
        save.dataSets += static_cast<std::int64_t>(groups[i].lines.size());
        written.insert(written.end(), groups[i].from.begin(), groups[i].from.end());
    }
    std::vector<TestLine> testsWritten;
    // Tests are saved only when every group was written. They go to `path` itself when no data
    // file was written, otherwise beside it.
    if (save.result && !offer.tests.empty())
        SaveRecoveredTests(offer, save.paths.empty() ? path : TestsResultsPathBeside(path), save, testsWritten,
                           calls);
    // Only what a written file holds counts as saved.
    const bool dataSetsMarked = MarkLinesSaved(offer.folder, written, calls) == 0;
    const bool testsMarked = MarkTestsSaved(testsWritten, calls) == 0;
    // If either mark fails, stateWritten is false: the files are saved, but the same data sets or
    // tests will be offered again.
    save.stateWritten = dataSetsMarked && testsMarked;
    return save;
}

} // namespace kantrel
