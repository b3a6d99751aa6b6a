#pragma once

// The 1 ms curves of the tests in a tests file (tests_file.h), kept beside it so that a
// test given back after a crash comes with its curve:
//
//   recording-2025-12-09_11-00-05-000Z.tests          the tests, one JSON object a line
//   recording-2025-12-09_11-00-05-000Z.tests.curves   their curves, one line each:
//       kantrel731 test curves 1
//       3 3 100 2401 0 0.25 0.5 … 812.5 …
//
// After the first line, each line names the line of its test in the tests file and the
// test's number, the readings before the start (the pre-trigger), the number of readings,
// then every reading.
// A curve line is appended whole and on the disk before its test's line, so a test on the
// disk has its curve unless writing the curve failed (which is said). A test written again
// after a failed line gets the same line number: the last curve line of a number is its
// test's, and a curve is taken only for the test of its number. The tests lines stay as they are: a publisher
// sends them without the curves.
//
// A tests file of an older version has no curves file; its tests come back without curves,
// as do tests whose curve line is damaged or cut off.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_calls.h"
#include "measure/test_detector.h"
#include "recording/locked_line_file.h"
#include "recording/recordings_folder.h"
#include "recording/recording_retention.h"
#include "recording/tests_state.h"

namespace kantrel {

inline constexpr std::string_view kTestsCurvesExtension = ".curves";
inline constexpr std::string_view kTestsCurvesFirstLine = "kantrel731 test curves 1";

// "recording-….tests" -> "recording-….tests.curves"
std::string TestsCurvesFileName(std::string_view testsName);

struct KeptCurve {
    std::int64_t testLine = 0;
    int testNumber = 0;
    std::int64_t preTriggerPoints = 0;
    std::vector<float> points;
};
// The curve line of the test that will be line `testLine` of its tests file (no line end).
std::string CurveLine(std::int64_t testLine, const TestResult& result);
// nullopt for a line that is not a whole curve (torn, damaged, counts that do not agree).
std::optional<KeptCurve> ParseCurveLine(std::string_view line);

// The curves file of a tests file being written: made empty beside it (with its first
// line), each curve appended and flushed.
class TestsCurvesFile {
public:
    struct Created;
    static Created Create(const RecordingsFolder& folder, std::string_view testsName);
    static Created Create(const std::string& folder, std::string_view testsName,
                          const FileCalls& calls = fileCalls());

    // 0, or the errno of the failure, after which the file ends with its last whole line.
    int Append(std::int64_t testLine, const TestResult& result);

private:
    explicit TestsCurvesFile(LockedLineFile file) : file_(std::move(file)) {}
    LockedLineFile file_;
};

struct TestsCurvesFile::Created {
    std::optional<TestsCurvesFile> file;
    int error = 0;
    std::string path;
};

// The kept curves of the tests, in their order: an entry without points where a test's
// curve is not kept (no curves file, a damaged or missing line). Only the curves asked for
// are held; each curves file is read up to `readBound` bytes.
std::vector<KeptCurve> ReadKeptCurves(std::span<const UnsavedTest> tests,
                                      std::uint64_t readBound = kUnlimitedRecordingReadBytes);

} // namespace kantrel
