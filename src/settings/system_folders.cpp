// Where the per-user settings and the installed defaults are on Linux (XDG); the Windows
// build takes system_folders_win.cpp.
#include "settings/settings.h"

#include <cstdlib>
#include <filesystem>

namespace kantrel {

namespace fs = std::filesystem;

std::optional<std::string> SystemFolders::AppDataFolder() const {
    // A relative value is ignored, as the XDG rules say: the working directory decides nothing.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return std::string(home) + "/.config";
    return std::nullopt;
}

std::optional<std::string> SystemFolders::ProgramFilesFolder() const {
    // The program lives in <prefix>/bin; its default files in <prefix>/share/...
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::nullopt;
    const fs::path share = fs::weakly_canonical(exe.parent_path() / ".." / "share", ec);
    if (ec)
        return std::nullopt;
    return share.string();
}

} // namespace kantrel
