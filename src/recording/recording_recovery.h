#pragma once

// Giving back the data sets that ended runs left unsaved in their recordings, and the
// tests they left unsaved in their tests files: the text that offers them, the data file
// for the table (the newest that fit it) and the save of all of them to a file the
// operator chooses (the tests to a tests results file beside it), after which they count
// as saved.

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_calls.h"
#include "core/replace_file.h"
#include "recording/recording_state.h"
#include "recording/tests_state.h"

namespace kantrel {

struct RecoveryOffer {
    std::string folder;
    std::vector<UnsavedRecording> recordings; // oldest first
    std::uint64_t readBound = kUnlimitedRecordingReadBytes; // of each recording (RecordingReadBound)
    std::vector<UnsavedTest> tests; // oldest first
    std::int64_t Count() const; // of the data sets
    std::int64_t TestCount() const { return static_cast<std::int64_t>(tests.size()); }
    bool empty() const { return recordings.empty() && tests.empty(); }
};

// The text of the box that offers them at the next start.
std::string RecoveryMessage(const RecoveryOffer& offer);
// What is unsaved: "6 data sets", "2 tests", "6 data sets and 2 tests".
std::string UnsavedText(const RecoveryOffer& offer);
// The tests files of the offer with their unsaved tests, oldest first.
struct TestsFileCount {
    std::string name;
    std::int64_t tests = 0;
};
std::vector<TestsFileCount> TestsFilesOf(const RecoveryOffer& offer);

// The files an offer names, recordings first, then the tests files: at most
// kFilesNamedInOffer, so that the box stays on the screen however many runs ended
// unsaved; `more` counts the files left unnamed ("... and 12 more").
inline constexpr std::size_t kFilesNamedInOffer = 5;
struct OfferedFile {
    std::string name;
    std::int64_t dataSets = 0;
    std::int64_t tests = 0;
};
struct NamedFiles {
    std::vector<OfferedFile> named;
    std::size_t more = 0;
};
NamedFiles FilesNamedInOffer(const RecoveryOffer& offer);

// The unsaved data sets of consecutive recordings with one header, renumbered from 1.
struct RecoveredGroup {
    std::string header;
    std::vector<std::string> lines; // without their number and line end: TAB, the fields
    struct Origin {
        std::size_t recording = 0; // in `from`
        std::int64_t line = 0;
    };
    std::vector<Origin> origins; // of each line
    std::vector<UnsavedRecording> from;
    // The recordings' lines behind lines[first] to lines[last].
    std::vector<UnsavedRecording> LinesOf(std::size_t first, std::size_t last) const;
};
// Reads the unsaved lines back from the recordings (complete lines only, up to the offer's
// bound and the first line too long for a data file: a damaged or planted recording costs
// no more than that).
std::vector<RecoveredGroup> CollectUnsaved(const RecoveryOffer& offer);

// A data file of the group's newest `limit` data sets (all of them when limit is 0).
std::string RecoveredFileBytes(const RecoveredGroup& group, std::size_t limit = 0);

// The files the save writes: `path` for the first group, "name_2.txt", "name_3.txt" ...
// beside it for groups of another header.
std::vector<std::string> RecoveryFilePaths(const std::string& path, std::size_t groups);

// The tests results file beside a data file: "name.txt" -> "name-tests.txt".
std::string TestsResultsPathBeside(const std::string& dataPath);

struct RecoverySave {
    SaveResult result;
    std::vector<std::string> paths; // written
    std::int64_t dataSets = 0;
    std::int64_t tests = 0;
    bool stateWritten = true; // false: they are saved, but will be offered again
    std::int64_t testsWithoutCurve = 0; // saved without a curve: their recording kept none
};
// Writes every unsaved data set of the offer to `path` (and beside it, see above) and
// its unsaved tests as a tests results table (Tests Save's, one file for each unit, with
// the curves kept for them in the folder beside it) beside it, or to `path` itself when the
// offer holds no data sets, and marks what was written as saved in the state files.
RecoverySave SaveRecovered(const RecoveryOffer& offer, const std::string& path,
                           const FileCalls& calls = fileCalls());

} // namespace kantrel
