/*
 * Records, in a state beside each tests file, which of its lines are saved, and reads back the
 * tests still unsaved. MarkTestsSaved groups lines by folder and file and adds them to each state
 * through AddSavedLines. FindUnsavedTests takes the files that have a state and are not in use,
 * and reads each twice through ForEachTestLine: first to count its lines, then to parse the lines
 * its state does not cover. It returns them in file-name order.
 */
#include "recording/tests_state.h"

#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <map>

#include "core/counted_text.h"
#include "core/line_reader.h"
#include "files/test_results_text.h"
#include "recording/outbox_position.h"
#include "recording/recording_state.h"
#include "recording/tests_file.h"

namespace kantrel {

namespace {

// The most bytes of a state that is read back: 1u << 20, that is 1,048,576.
constexpr std::size_t kMaxStateBytes = 1u << 20;

std::vector<std::string> TrackedTestsFiles(const RecordingsFolder& folder) {
    std::vector<std::string> names;
    for (const std::string& entry : folder.List()) {
        std::string_view name = entry;
        // Files are found through their state, so a tests file without one never gets here.
        if (!name.ends_with(kTestsStateExtension))
            continue;
        name.remove_suffix(kStateExtension.size()); // the tests file's own name is left
        if (IsTestsFileName(name))
            names.emplace_back(name);
    }
    // Sorting fixes the order of FindUnsavedTests's result, whatever order List gives.
    std::sort(names.begin(), names.end());
    return names;
}

// Hands the complete lines of a tests file to `line`, numbered from 1, up to the bound
// and the first line too long for a test, until `line` returns false; false when the file
// cannot be read.
bool ForEachTestLine(const RecordingsFolder& folder, const std::string& name, std::uint64_t readBound,
                     const std::function<bool(std::int64_t number, std::string_view line)>& line) {
    const int fd = folder.OpenToRead(name);
    if (fd < 0)
        return false;
    std::int64_t number = 0;
    // number is counted in the callback, so lines are numbered from 1 whether or not they hold a
    // test.
    const LineReading read =
        ReadLinesAt(fd, 0, LineLimits{kMaxTestLineBytes, readBound},
                    [&](std::string_view text, std::uint64_t) { return line(++number, text); });
    folder.calls().close(fd);
    // Stopping at the bound, at an overlong line or on false from line still counts as read.
    return read.stop != LineReading::Stop::Failed;
}

} // namespace

std::string TestsStateFileName(std::string_view testsName) {
    return std::string(testsName) + std::string(kStateExtension);
}

int CreateTestsState(const RecordingsFolder& folder, std::string_view testsName) {
    return folder.WriteOwnFile(TestsStateFileName(testsName), SerializeRecordingState({}));
}

int CreateTestsState(const std::string& folder, std::string_view testsName, const FileCalls& calls) {
    return WriteOwnFile(folder, TestsStateFileName(testsName), SerializeRecordingState({}), calls);
}

int MarkTestsSaved(std::span<const TestLine> tests, const FileCalls& calls) {
    // Keyed by folder and file, so each state is rewritten once and a line given twice is merged.
    std::map<std::pair<std::string, std::string>, LineRanges> byFile;
    for (const TestLine& test : tests)
        if (!test.file.empty() && test.line > 0)
            AddLineRange(byFile[{test.folder, test.file}], {test.line, test.line});
    int firstError = 0;
    const auto noteError = [&firstError](int error) {
        if (firstError == 0)
            firstError = error;
    };
    for (const auto& [file, lines] : byFile) {
        const RecordingsFolder::Opened opened =
            RecordingsFolder::Open(file.first, RecordingsFolder::Missing::Fail, calls);
        if (!opened.folder)
            noteError(opened.error);
        else if (const int error = AddSavedLines(*opened.folder, TestsStateFileName(file.second), lines);
                 error != 0)
            noteError(error);
    }
    return firstError;
}

std::vector<UnsavedTest> FindUnsavedTests(const std::string& folder, std::uint64_t readBound) {
    const RecordingsFolder::Opened opened = RecordingsFolder::Open(folder);
    return opened.folder ? FindUnsavedTests(*opened.folder, readBound) : std::vector<UnsavedTest>();
}

std::vector<UnsavedTest> FindUnsavedTests(const RecordingsFolder& folder, std::uint64_t readBound) {
    std::vector<UnsavedTest> unsaved;
    for (const std::string& name : TrackedTestsFiles(folder)) {
        const std::optional<std::string> state = folder.ReadOwnFile(TestsStateFileName(name), kMaxStateBytes);
        // A tests file that another running program still writes is no leftover.
        if (!state || !folder.HoldsOwnFile(name) || RecordingInUse(folder, name))
            continue;
        // Counted first, so that a state claiming lines the file does not hold is known
        // before any line is taken for saved; only the unsaved tests are held.
        std::int64_t lines = 0;
        // The callback always returns true, so every line up to the bound is counted.
        if (!ForEachTestLine(folder, name, readBound,
                             [&lines](std::int64_t, std::string_view) { return ++lines > 0; }))
            continue;
        LineRanges saved = ParseRecordingState(*state).value_or(LineRanges{});
        // The last range is taken as reaching furthest: a state of 1-7 for a 5-line file is
        // dropped, so all 5 lines are offered.
        if (!saved.empty() && saved.back().last > lines)
            saved.clear();
        const LineRanges left = LinesNotCovered(saved, lines);
        auto range = left.begin();
        ForEachTestLine(folder, name, readBound, [&](std::int64_t number, std::string_view line) {
            while (range != left.end() && range->last < number)
                ++range;
            if (range == left.end())
                return false;
            // A line that is no test is left out but still counts toward the numbering.
            if (number >= range->first)
                if (std::optional<ParsedTestJson> parsed = ParseTestResultJson(line))
                    unsaved.push_back(
                        {{folder.path(), name, number}, std::move(parsed->result), std::move(parsed->unit)});
            return true;
        });
    }
    return unsaved;
}

std::string TestsText(std::int64_t count) {
    return CountedText(count, "test");
}

} // namespace kantrel
