#pragma once

// Giving back the data sets that ended runs left unsaved in their recordings: the text
// that offers them, the data file for the table (the newest that fit it) and the save of
// all of them to a file the operator chooses, after which they count as saved.

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_calls.h"
#include "core/replace_file.h"
#include "recording/recording_state.h"

namespace kantrel {

struct RecoveryOffer {
    std::string folder;
    std::vector<UnsavedRecording> recordings; // oldest first
    std::uint64_t readBound = kUnlimitedRecordingReadBytes; // of each recording (RecordingReadBound)
    std::int64_t Count() const;
    bool empty() const { return recordings.empty(); }
};

// The text of the box that offers them at the next start.
std::string RecoveryMessage(const RecoveryOffer& offer);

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

struct RecoverySave {
    SaveResult result;
    std::vector<std::string> paths; // written
    std::int64_t dataSets = 0;
    bool stateWritten = true; // false: they are saved, but will be offered again
};
// Writes every unsaved data set of the offer to `path` (and beside it, see above) and
// marks them saved in the recordings' state files.
RecoverySave SaveRecovered(const RecoveryOffer& offer, const std::string& path,
                           const FileCalls& calls = fileCalls());

} // namespace kantrel
