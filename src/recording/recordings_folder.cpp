// The recordings folder on Linux (XDG); the Windows build takes recordings_folder_win.cpp.
#include "recording/recording_file.h"

#include <cstdlib>

namespace kantrel {

namespace {

std::optional<std::string> AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    // A relative path would depend on the working directory: the XDG rules ignore it.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<std::string> RecordingsFolder() {
    std::optional<std::string> dataHome = AbsoluteEnvironmentPath("XDG_DATA_HOME");
    if (!dataHome) {
        const std::optional<std::string> home = AbsoluteEnvironmentPath("HOME");
        if (!home)
            return std::nullopt;
        dataHome = *home + "/.local/share";
    }
    return *dataHome + "/kantrel731/recordings";
}

} // namespace kantrel
