#include "core/host_identity.h"

#include <windows.h>

#include "core/windows_calls.h"

namespace kantrel {

std::string HostName() {
    // The DNS host name, as gethostname gives it on Linux.
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0)
        return "localhost";
    return windows::Utf8(std::wstring_view(name, size));
}

std::string LoginName() {
    wchar_t name[257] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    if (::GetUserNameW(name, &size) && size > 1)
        return windows::Utf8(std::wstring_view(name, size - 1)); // size counts the final null
    for (const wchar_t* variable : {L"USERNAME", L"USER"})
        if (const wchar_t* value = ::_wgetenv(variable); value != nullptr && value[0] != L'\0')
            return windows::Utf8(value);
    return "user";
}

} // namespace kantrel
