#pragma once

// The finished tests of one run, one line each, as the publisher sends them
// (outbox_position.h): the window keeps every test here, a recorder that publishes those
// it sends. The file is named like a recording started at its first test, with the ending
// ".tests" ("recording-2025-12-09_11-00-05-000Z.tests"); a publisher keeps its position
// beside it, the window the state of which tests are saved (tests_state.h).
//
// Each line is appended whole and flushed to the disk before Append returns: a test the
// program has taken survives a crash or a power cut. A write that fails part-way is cut
// back, so that the file ends with its last complete line; a line torn by a crash has no
// line end and is never sent. While the file is written it holds an exclusive lock
// (flock), which tells other programs that it is in use, as a recording does.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_calls.h"
#include "measure/test_detector.h"
#include "recording/locked_line_file.h"
#include "recording/tests_curves.h"
#include "recording/recordings_folder.h"

namespace kantrel {

// A plain name of a tests file: a recording's name with ".tests" for ".txt".
bool IsTestsFileName(std::string_view name);
// The recording's name a tests file is named after ("recording-….txt").
std::string RecordingNameOfTestsFile(std::string_view testsName);

class TestsFile {
public:
    struct Created;
    // A new, empty tests file in `folder`, named after startTime (UTC, days since 30
    // December 1899), locked from its start; the folder's path form makes the folder when
    // it is not there.
    static Created Create(const RecordingsFolder& folder, double startTime);
    static Created Create(const std::string& folder, double startTime, const FileCalls& calls = fileCalls());

    TestsFile(TestsFile&& other) noexcept = default;
    TestsFile& operator=(TestsFile&& other) noexcept = default;

    // Appends `line` (without its line end) and flushes it: 0, or the errno of the
    // failure, after which the file ends with its last complete line again.
    int Append(std::string_view line);
    void Close() { file_.Close(); }

    // "recording-….tests"
    const std::string& name() const { return name_; }
    // "recording-….txt": the name its position file is made from.
    const std::string& recordingName() const { return recordingName_; }
    std::int64_t lines() const { return lines_; }

private:
    TestsFile(LockedLineFile file, std::string recordingName);

    LockedLineFile file_;
    std::string recordingName_;
    std::string name_;
    std::int64_t lines_ = 0;
};

struct TestsFile::Created {
    std::optional<TestsFile> file;
    int error = 0;    // when no file was created
    std::string path; // the file, or the one that could not be created
};

// The tests file of one run, made in its folder at the first test: each finished test is
// appended as one line. Used by the thread that takes the tests. A program that keeps
// the tests for the operator to save (the window) has the file made with its state
// (tests_state.h) and its curves file (tests_curves.h), so that tests it leaves unsaved
// are offered at the next start, with their curves.
class TestsRecord {
public:
    struct Hooks {
        // The file was made, before its first line: the publisher keeps its position from here.
        std::function<void(const std::string& recordingName)> started;
        // A failure to write, in words ("cannot create …: …"), once until writing works again.
        std::function<void(const std::string& problem)> failed;
    };

    enum class State { None, Tracked };
    TestsRecord(std::string folder, Hooks hooks, State state = State::None);
    ~TestsRecord() { Close(); }
    TestsRecord(const TestsRecord&) = delete;
    TestsRecord& operator=(const TestsRecord&) = delete;

    // True when the line is on the disk. A tracked file keeps the curve of `withCurve`
    // first (a failure to is said, and the line is still written).
    bool Add(std::string_view line, const TestResult* withCurve = nullptr);
    // No more tests: the file is let go (a later test starts a new one).
    void Close();

    // The tests file, empty before the first test.
    std::string FileName() const { return file_ ? file_->name() : std::string(); }
    const std::string& Folder() const { return folder_; }
    // The lines in the tests file: the last test added is this line.
    std::int64_t Lines() const { return file_ ? file_->lines() : 0; }

private:
    void Failed(const std::string& problem);

    std::string folder_;
    Hooks hooks_;
    State state_ = State::None;
    std::optional<TestsFile> file_;
    std::optional<TestsCurvesFile> curves_;
    bool failureReported_ = false;
};

} // namespace kantrel
