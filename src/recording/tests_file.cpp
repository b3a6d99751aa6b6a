/*
 * Makes and writes the tests file of a run. TestsFile::Create looks for a free name from the start
 * time and makes the file locked and empty, and TestsFile::Append adds one line and counts it.
 * TestsRecord makes its TestsFile at the first Add, along with the state and curves files when
 * tracked. It reports failures through its hooks once, until a write succeeds again.
 */
#include "recording/tests_file.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

#include "recording/outbox_position.h"
#include "recording/recording_file.h"
#include "recording/tests_state.h"

namespace kantrel {

namespace {

constexpr int kMaxNameAttempts = 99;

} // namespace

// Drops the ".tests" ending when present and adds the recording ending, so "recording-X.tests"
// becomes "recording-X.txt". A name without ".tests" only gets the ending added.
std::string RecordingNameOfTestsFile(std::string_view testsName) {
    if (testsName.ends_with(kTestsExtension))
        testsName.remove_suffix(kTestsExtension.size());
    return std::string(testsName) + std::string(kRecordingExtension);
}

bool IsTestsFileName(std::string_view name) {
    return name.ends_with(kTestsExtension) && IsRecordingFileName(RecordingNameOfTestsFile(name));
}

TestsFile::Created TestsFile::Create(const RecordingsFolder& folder, double startTime) {
    Created created;
    // Attempts 1 to 99 are tried in turn. EEXIST moves on to the next attempt, and any other error
    // stops at once. EEXIST is returned only when all 99 failed with it, and path then holds the
    // last name tried.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        std::string recordingName = RecordingFileName(startTime, attempt);
        const std::string name = OutboxSourceName(recordingName, OutboxKind::Tests);
        created.path = folder.PathOf(name);
        // Locked before it has its name: no other program meets it unlocked.
        RecordingsFolder::NewFile made = folder.CreateLocked(name, {});
        if (made.error == EEXIST)
            continue;
        if (made.error != 0) {
            created.error = made.error;
            return created;
        }
        created.file.emplace(TestsFile(std::move(made.file), std::move(recordingName)));
        return created;
    }
    created.error = EEXIST;
    return created;
}

TestsFile::Created TestsFile::Create(const std::string& folder, double startTime, const FileCalls& calls) {
    const RecordingsFolder::Opened opened =
        RecordingsFolder::Open(folder, RecordingsFolder::Missing::Make, calls);
    if (!opened.folder)
        return {std::nullopt, opened.error, folder};
    return Create(*opened.folder, startTime);
}

// name_ is built from recordingName_, which is declared before it and so already holds the moved
// string.
TestsFile::TestsFile(LockedLineFile file, std::string recordingName)
    : file_(std::move(file)), recordingName_(std::move(recordingName)),
      name_(OutboxSourceName(recordingName_, OutboxKind::Tests)) {}

int TestsFile::Append(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    if (const int error = file_.Append(bytes, true); error != 0)
        return error;
    // Counted only after a successful append, so lines() is the number of lines on the disk and
    // lines() + 1 is the line the next test gets.
    ++lines_;
    return 0;
}

TestsRecord::TestsRecord(std::string folder, Hooks hooks, State state)
    : folder_(std::move(folder)), hooks_(std::move(hooks)), state_(state) {}

bool TestsRecord::Add(std::string_view line, const TestResult* withCurve) {
    if (!file_) {
        const RecordingsFolder::Opened folder =
            RecordingsFolder::Open(folder_, RecordingsFolder::Missing::Make);
        if (!folder.folder) {
            Failed(fmt::format("cannot create {}: {}", folder_, std::strerror(folder.error)));
            return false;
        }
        // A failure before this point leaves file_ empty, so the next Add tries again.
        TestsFile::Created created = TestsFile::Create(*folder.folder, UtcNow());
        if (!created.file) {
            Failed(fmt::format("cannot create {}: {}", created.path, std::strerror(created.error)));
            return false;
        }
        file_.emplace(std::move(*created.file));
        // Without its state the file's tests would never be offered: said, but the
        // tests are still written (a publisher sends them all the same).
        if (state_ == State::Tracked) {
            if (const int error = CreateTestsState(*folder.folder, file_->name()); error != 0)
                Failed(fmt::format("cannot create {}/{}: {}", folder_, TestsStateFileName(file_->name()),
                                   std::strerror(error)));
            TestsCurvesFile::Created curves = TestsCurvesFile::Create(*folder.folder, file_->name());
            if (curves.file)
                curves_.emplace(std::move(*curves.file));
            else
                Failed(fmt::format("cannot create {}: {}", curves.path, std::strerror(curves.error)));
        }
        if (hooks_.started)
            hooks_.started(file_->recordingName());
    }
    bool curveKept = true;
    if (curves_ && withCurve)
        if (const int error = curves_->Append(file_->lines() + 1, *withCurve); error != 0) {
            curveKept = false;
            Failed(fmt::format("cannot write to {}/{}: {}", folder_, TestsCurvesFileName(file_->name()),
                               std::strerror(error)));
        }
    if (const int error = file_->Append(line); error != 0) {
        Failed(fmt::format("cannot write to {}/{}: {}", folder_, file_->name(), std::strerror(error)));
        return false;
    }
    // A failed curve leaves failureReported_ set, so later failures stay quiet until a test and
    // its curve are both written.
    if (curveKept)
        failureReported_ = false;
    return true;
}

void TestsRecord::Close() {
    if (file_)
        file_->Close();
    // The curves file goes with the tests file. The next Add makes a new tests file and, when
    // tracked, new state and curves files.
    file_.reset();
    curves_.reset();
}

void TestsRecord::Failed(const std::string& problem) {
    if (failureReported_)
        return;
    failureReported_ = true;
    if (hooks_.failed)
        hooks_.failed(problem);
}

} // namespace kantrel
