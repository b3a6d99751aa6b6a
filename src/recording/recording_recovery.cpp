#include "recording/recording_recovery.h"

#include <fmt/format.h>

namespace kantrel {

std::int64_t RecoveryOffer::Count() const {
    std::int64_t count = 0;
    for (const UnsavedRecording& recording : recordings)
        count += recording.Count();
    return count;
}

std::string RecoveryMessage(const RecoveryOffer& offer) {
    std::string text = fmt::format("An earlier run ended with {} not saved.\n"
                                   "They are kept in {}",
                                   DataSetsText(offer.Count()), offer.folder);
    for (const UnsavedRecording& recording : offer.recordings)
        text += fmt::format("\n{} ({})", recording.name, DataSetsText(recording.Count()));
    return text;
}

std::vector<RecoveredGroup> CollectUnsaved(const RecoveryOffer& offer) {
    std::vector<RecoveredGroup> groups;
    for (const UnsavedRecording& recording : offer.recordings) {
        std::string header;
        std::vector<std::string> lines;
        std::vector<std::int64_t> numbers;
        auto range = recording.unsaved.begin();
        const bool read = ForEachCompleteLine(
            offer.folder, recording.name, [&](std::int64_t number, std::string_view line) {
                if (number == 0) {
                    header = line;
                    return true;
                }
                while (range != recording.unsaved.end() && range->last < number)
                    ++range;
                if (range == recording.unsaved.end())
                    return false;
                if (number >= range->first) {
                    // The number and the instant kept behind it are the recording's: the
                    // recovered file numbers anew, as SAVE writes.
                    const std::size_t tab = line.find('\t');
                    lines.emplace_back(tab == std::string_view::npos ? std::string_view() : line.substr(tab));
                    numbers.push_back(number);
                }
                return true;
            },
            offer.readBound);
        if (!read || header.empty() || lines.empty())
            continue;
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
    for (std::size_t i = first; i <= last && i < origins.size(); ++i) {
        const Origin& origin = origins[i];
        if (recordings.empty() || recordings.back().name != from[origin.recording].name)
            recordings.push_back({from[origin.recording].name, {}});
        AddLineRange(recordings.back().unsaved, {origin.line, origin.line});
    }
    return recordings;
}

std::string RecoveredFileBytes(const RecoveredGroup& group, std::size_t limit) {
    const std::size_t from = limit == 0 || group.lines.size() <= limit ? 0 : group.lines.size() - limit;
    std::string bytes = group.header + "\r\n";
    std::int64_t number = 1;
    for (std::size_t i = from; i < group.lines.size(); ++i)
        fmt::format_to(std::back_inserter(bytes), "{}{}\r\n", number++, group.lines[i]);
    return bytes;
}

std::vector<std::string> RecoveryFilePaths(const std::string& path, std::size_t groups) {
    std::vector<std::string> paths;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : std::string();
    for (std::size_t i = 0; i < groups; ++i)
        paths.push_back(i == 0 ? path : fmt::format("{}_{}{}", stem, i + 1, extension));
    return paths;
}

RecoverySave SaveRecovered(const RecoveryOffer& offer, const std::string& path, const FileCalls& calls) {
    RecoverySave save;
    const std::vector<RecoveredGroup> groups = CollectUnsaved(offer);
    const std::vector<std::string> paths = RecoveryFilePaths(path, groups.size());
    std::vector<UnsavedRecording> written;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        save.result = SaveFileReplacing(paths[i], RecoveredFileBytes(groups[i]), calls);
        if (!save.result)
            break;
        save.paths.push_back(paths[i]);
        save.dataSets += static_cast<std::int64_t>(groups[i].lines.size());
        written.insert(written.end(), groups[i].from.begin(), groups[i].from.end());
    }
    // Only what a written file holds counts as saved.
    save.stateWritten = MarkLinesSaved(offer.folder, written, calls) == 0;
    return save;
}

} // namespace kantrel
