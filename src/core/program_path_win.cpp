#include "core/program_path.h"

#include <cstdlib>
#include <windows.h>

#include "core/file_calls.h"
#include "core/windows_calls.h"

namespace kantrel {
namespace {

// "C:\…", "C:/…" or "\\server\share\…": a folder that does not depend on the working
// directory or the current drive.
bool Absolute(std::string_view folder) {
    const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    return drive || folder.starts_with("\\\\") || folder.starts_with("//");
}

bool IsProgram(const std::string& candidate) {
    struct stat info {};
    return fileCalls().stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// On Windows the folders of PATH are separated by ';', and a name without an extension is
// looked for with each of PATHEXT's (.COM;.EXE;.BAT;.CMD when it is not set).
std::optional<std::string> FindOnPath(std::string_view name, std::string_view path) {
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos)
        return std::nullopt;
    std::string extensions = ".COM;.EXE;.BAT;.CMD";
    if (const wchar_t* pathext = ::_wgetenv(L"PATHEXT"); pathext != nullptr && pathext[0] != L'\0')
        extensions = windows::Utf8(pathext);
    const bool hasExtension = name.find('.') != std::string_view::npos;
    while (true) {
        const std::size_t semicolon = path.find(';');
        const std::string_view folder = path.substr(0, semicolon);
        if (Absolute(folder)) {
            std::string base(folder);
            if (!base.ends_with('/') && !base.ends_with('\\'))
                base += '\\';
            base += name;
            if (hasExtension && IsProgram(base))
                return base;
            for (std::size_t at = 0; !hasExtension && at < extensions.size();) {
                const std::size_t end = std::min(extensions.find(';', at), extensions.size());
                if (const std::string candidate = base + extensions.substr(at, end - at);
                    end > at && IsProgram(candidate))
                    return candidate;
                at = end + 1;
            }
        }
        if (semicolon == std::string_view::npos)
            return std::nullopt;
        path.remove_prefix(semicolon + 1);
    }
}

std::string ProgramSearchPath() {
    if (const wchar_t* path = ::_wgetenv(L"PATH"))
        return windows::Utf8(path);
    wchar_t system[MAX_PATH] = {};
    const UINT size = ::GetSystemDirectoryW(system, MAX_PATH);
    return size > 0 ? windows::Utf8(std::wstring_view(system, size)) : "C:\\Windows\\System32";
}

} // namespace kantrel
