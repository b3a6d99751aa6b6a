/*
 * Writes and reads the curves file kept beside a tests file. TestsCurvesFile::Create makes it
 * through the folder's CreateLocked with its first line already in it, and Append adds one
 * CurveLine per test. ReadKeptCurves opens each wanted curves file once, checks the first line,
 * and matches each parsed line to the asked-for tests by both test line and test number. CurveLine
 * and ParseCurveLine write and read the same line format, so a change to one needs the same change
 * in the other.
 */
#include "recording/tests_curves.h"

#include <charconv>
#include <fmt/format.h>
#include <iterator>
#include <map>
#include <unistd.h>
#include <utility>

#include "core/growing_file.h"
#include "core/line_reader.h"
#include "recording/recording_state.h"
#include "measure/test_evaluation_settings.h"

namespace kantrel {

namespace {

// The longest test the detector takes, every reading written at its longest ("-1.2345678e-05").
constexpr std::int64_t kMaxCurvePoints = kMaxPreTriggerMs + kMaxTestMsLimit + 1;
// Each reading gets 16 bytes with its blank, and 64 more cover the numbers that lead the line.
// ReadKeptCurves passes this to ReadLinesAt as the longest line it takes.
constexpr std::size_t kMaxCurveLineBytes = static_cast<std::size_t>(kMaxCurvePoints) * 16 + 64;

// Reads one number and the blank after it (none after the last); false when there is none.
template <typename Number> bool TakeNumber(std::string_view& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    if (!text.empty()) {
        // Any character after the number other than a blank fails it. So does a trailing blank
        // with nothing after it: "3 " and "3x" are refused, while "3" at the very end is taken.
        if (text.front() != ' ' || text.size() == 1)
            return false;
        text.remove_prefix(1);
    }
    return true;
}

} // namespace

std::string TestsCurvesFileName(std::string_view testsName) {
    return std::string(testsName) + std::string(kTestsCurvesExtension);
}

std::string CurveLine(std::int64_t testLine, const TestResult& result) {
    std::string line =
        fmt::format("{} {} {} {}", testLine, result.number, result.preTriggerPoints, result.curve.size());
    line.reserve(line.size() + result.curve.size() * 8);
    auto out = std::back_inserter(line);
    // The shortest text that reads back as the same float.
    for (const float point : result.curve)
        fmt::format_to(out, " {}", point);
    return line;
}

std::optional<KeptCurve> ParseCurveLine(std::string_view line) {
    KeptCurve curve;
    std::int64_t count = 0;
    // The four leading numbers bound what follows. The test line must be at least 1, the count
    // must be from 1 to kMaxCurvePoints, and the pre-trigger readings must be fewer than the
    // count. For "3 3 100 2401 …", exactly 2401 readings must follow, 100 of them before the
    // start.
    if (!TakeNumber(line, curve.testLine) || !TakeNumber(line, curve.testNumber) ||
        !TakeNumber(line, curve.preTriggerPoints) || !TakeNumber(line, count) || curve.testLine < 1 ||
        curve.preTriggerPoints < 0 || count < 1 || count > kMaxCurvePoints || curve.preTriggerPoints >= count)
        return std::nullopt;
    curve.points.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        float point = 0.0f;
        if (line.empty() || !TakeNumber(line, point))
            return std::nullopt;
        curve.points.push_back(point);
    }
    // Text left after the counted readings means the count disagrees with the line, so the line is
    // refused like a torn one.
    if (!line.empty())
        return std::nullopt;
    return curve;
}

TestsCurvesFile::Created TestsCurvesFile::Create(const RecordingsFolder& folder, std::string_view testsName) {
    Created created;
    const std::string name = TestsCurvesFileName(testsName);
    created.path = folder.PathOf(name);
    // The first line is written before the file gets its name, so the name never shows a file
    // without it. An existing curves file of that name makes CreateLocked fail, because its rename
    // does not replace.
    RecordingsFolder::NewFile made = folder.CreateLocked(name, std::string(kTestsCurvesFirstLine) + "\n");
    if (made.error != 0) {
        created.error = made.error;
        return created;
    }
    created.file.emplace(TestsCurvesFile(std::move(made.file)));
    return created;
}

TestsCurvesFile::Created TestsCurvesFile::Create(const std::string& folder, std::string_view testsName,
                                                 const FileCalls& calls) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Fail, calls);
    if (!opened.folder)
        return {std::nullopt, opened.error, folder + "/" + TestsCurvesFileName(testsName)};
    return Create(*opened.folder, testsName);
}

int TestsCurvesFile::Append(std::int64_t testLine, const TestResult& result) {
    return file_.Append(CurveLine(testLine, result) + "\n", true);
}

std::vector<KeptCurve> ReadKeptCurves(std::span<const UnsavedTest> tests, std::uint64_t readBound) {
    // Each entry starts with its test's line and number and no points, and stays that way when no
    // curve is found.
    std::vector<KeptCurve> curves(tests.size());
    // Which entries each tests file's curves are wanted for, by their line.
    std::map<std::pair<std::string, std::string>, std::multimap<std::int64_t, std::size_t>> wanted;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const TestLine& where = tests[i].where;
        curves[i].testLine = where.line;
        curves[i].testNumber = tests[i].result.number;
        if (!where.file.empty())
            wanted[{where.folder, where.file}].emplace(where.line, i);
    }
    // Each curves file is opened and read once, for all the tests that name it.
    for (const auto& wantedFile : wanted) {
        // Named, not bound: a lambda below reads them (clang 14 captures no structured binding).
        const auto& file = wantedFile.first;
        const auto& entries = wantedFile.second;
        const int fd = OpenRecordingForReading(file.first, TestsCurvesFileName(file.second));
        if (fd < 0)
            continue; // an older version's tests file: no curves
        bool first = true;
        ReadLinesAt(fd, 0, LineLimits{kMaxCurveLineBytes, readBound},
                    [&](std::string_view text, std::uint64_t) {
                        if (std::exchange(first, false))
                            return text == kTestsCurvesFirstLine; // another format: none of it is read
                        std::optional<KeptCurve> curve = ParseCurveLine(text);
                        if (!curve)
                            return true;
                        // A curve fills only the entries at its test line whose test number also
                        // matches. A line left at that line by a different test is ignored.
                        const auto [from, to] = entries.equal_range(curve->testLine);
                        for (auto entry = from; entry != to; ++entry)
                            if (curves[entry->second].testNumber == curve->testNumber)
                                curves[entry->second] = *curve; // a later line of the same test replaces it
                        return true;
                    });
        fileCalls().close(fd);
    }
    return curves;
}

} // namespace kantrel
