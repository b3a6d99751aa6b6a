// The recordings folder on Windows: %LOCALAPPDATA%\Marvix\Kantrel 731 USB\recordings (this
// computer's, not roaming with the user's profile).
#include "recording/recording_file.h"

#include "core/windows_calls.h"

namespace kantrel {

std::optional<std::string> RecordingsFolder() {
    const std::optional<std::string> local = windows::UserFolderPath(windows::UserFolder::LocalAppData);
    if (!local)
        return std::nullopt;
    return *local + "/Marvix/Kantrel 731 USB/recordings";
}

} // namespace kantrel
