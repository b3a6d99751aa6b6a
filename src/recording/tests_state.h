#pragma once

// Which tests of a tests file (tests_file.h) are kept elsewhere: the lines that a Tests
// Save wrote or that the operator let go, in a state beside it, as a recording's
// (recording_state.h):
//
//   recording-2025-12-09_11-00-05-000Z.tests         the tests, one JSON object a line
//   recording-2025-12-09_11-00-05-000Z.tests.saved   its state:
//       [Recording]
//       SavedLines = 1-7 9
//
// The window makes the state with the tests file, before its first line; a tests file
// without one (an older version's, a recorder's, whose tests are in its own output) is
// never offered. The state is rewritten whole each time lines are added to it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_calls.h"
#include "measure/test_detector.h"
#include "recording/recording_retention.h"

namespace kantrel {

// "recording-….tests" -> "recording-….tests.saved"
std::string TestsStateFileName(std::string_view testsName);
// A state that counts no line as saved yet. 0 or an errno.
int CreateTestsState(const RecordingsFolder& folder, std::string_view testsName);
int CreateTestsState(const std::string& folder, std::string_view testsName,
                     const FileCalls& calls = fileCalls());

// Where a test is kept: line `line` (from 1) of a tests file in `folder`.
struct TestLine {
    std::string folder;
    std::string file;
    std::int64_t line = 0;
    bool operator==(const TestLine&) const = default;
};
// Counts the lines as saved in their tests files' states; entries without a file are left
// out. 0 or the first errno.
int MarkTestsSaved(std::span<const TestLine> tests, const FileCalls& calls = fileCalls());

// A test that an ended run left unsaved, read back from its line (without its curve).
struct UnsavedTest {
    TestLine where;
    TestResult result;
    std::string unit;
};
// The longest line a tests file holds that is read back: far above any test's line.
inline constexpr std::size_t kMaxTestLineBytes = 64 * 1024;
// The unsaved tests of the folder's tracked tests files, oldest first, leaving out the files
// another running program still writes and those (or whose state) that are no regular files
// of the user. Each file is read up to `readBound` bytes; a line that is no test (damaged,
// torn) is left out, the others are offered. A state that claims lines the file does not
// hold counts nothing as saved.
std::vector<UnsavedTest> FindUnsavedTests(const RecordingsFolder& folder,
                                          std::uint64_t readBound = kUnlimitedRecordingReadBytes);
std::vector<UnsavedTest> FindUnsavedTests(const std::string& folder,
                                          std::uint64_t readBound = kUnlimitedRecordingReadBytes);

// "1 test", "2 tests"
std::string TestsText(std::int64_t count);

} // namespace kantrel
