#pragma once

// Keeps the recordings folder within its limits: recordings older than the age limit
// go, then the oldest (by name, which is by start time) until all recordings together
// fit the size limit. A recording in use (the one being written, one with data sets not
// yet saved or, while publishing, not yet published, or one that another running program
// holds locked) never goes; links and
// other files that are no regular recordings are neither counted nor removed. A
// recording goes together with its state and outbox position files.
//
// The tests files of publishing programs (tests_file.h) count as recordings of their own:
// the same limits, kept while written or, while publishing, while the broker has not
// acknowledged them whole; each goes with its outbox position and its state (tests_state.h).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kantrel {

class RecordingsFolder;

struct RetentionLimits {
    std::uint64_t maxBytes = 0; // 0: no size limit
    int keepDays = 0;           // 0: no age limit
    // Publishing is configured: a recording with data sets the broker has not yet
    // acknowledged (outbox_position.h) is kept as well.
    bool keepUnpublished = false;
};

// The most of one recording that any run reads (counting its data sets, reading back its
// unsaved or unpublished lines): the folder's size limit, all the room the recordings
// may take, but no less than 64 MiB (a tiny limit still gives back a recording of an
// hour); without a size limit 1 TiB, about half a year at the fastest rate of one data
// set per millisecond. A giant file costs no more than this.
inline constexpr std::uint64_t kMinRecordingReadBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kUnlimitedRecordingReadBytes = std::uint64_t{1} << 40;
std::uint64_t RecordingReadBound(const RetentionLimits& limits);

struct RecordingOnDisk {
    std::string name;
    std::uint64_t bytes = 0;
    double ageDays = 0.0; // since its last change
    bool inUse = false;
};

// Another running program holds the recording (or tests file) `name` locked: it is being
// written. The path form opens the folder that holds it.
bool RecordingInUse(const RecordingsFolder& folder, const std::string& name);
bool RecordingInUse(const std::string& path);

// The names to remove, oldest first.
std::vector<std::string> ChooseRecordingsToRemove(std::vector<RecordingOnDisk> files,
                                                  const RetentionLimits& limits);

// Lists the folder's recordings and removes what the limits say; `keep` names files of
// this program that must stay. Returns the number removed.
int TrimRecordings(const RecordingsFolder& folder, const RetentionLimits& limits,
                   const std::set<std::string>& keep);
int TrimRecordings(const std::string& folder, const RetentionLimits& limits, const std::set<std::string>& keep);

} // namespace kantrel
