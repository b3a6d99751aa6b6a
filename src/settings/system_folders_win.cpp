// Where the per-user settings and the installed defaults are on Windows: the settings in
// %APPDATA%\Marvix\Kantrel 731 USB, the defaults in share\Marvix\Kantrel 731 USB beside
// the folder of the .exe (bin\), as the ZIP unpacks them.
#include "settings/settings.h"

#include "core/file_paths.h"
#include "core/windows_calls.h"

namespace kantrel {

std::optional<std::string> SystemFolders::AppDataFolder() const {
    return windows::UserFolderPath(windows::UserFolder::RoamingAppData);
}

std::optional<std::string> SystemFolders::ProgramFilesFolder() const {
    const std::optional<std::string> bin = windows::ExecutableFolder();
    if (!bin)
        return std::nullopt;
    const std::string program = bin->substr(0, NameStart(*bin));
    return program.empty() ? std::nullopt : std::optional(program + "share");
}

} // namespace kantrel
