#include "record/process_start.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h> // after windows.h, which it builds on

#include "core/windows_calls.h"

namespace kantrel::record {

namespace {

// The console's output code page belongs to the console, not to this program: the shell and
// the programs after it would go on writing UTF-8 into a console set up for another page.
UINT consoleCodePageAtStart = 0;

void GiveBackConsoleCodePage() {
    if (consoleCodePageAtStart != 0)
        ::SetConsoleOutputCP(consoleCodePageAtStart);
}

} // namespace

// Windows raises no signal for a closed pipe: the write fails, which the output reports.
std::vector<std::string> StartProcess(int argc, char** argv) {
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    // Messages name files in UTF-8; the console shows them so while the program runs.
    // GetConsoleOutputCP is 0 without a console.
    consoleCodePageAtStart = ::GetConsoleOutputCP();
    if (consoleCodePageAtStart != 0 && consoleCodePageAtStart != CP_UTF8) {
        ::SetConsoleOutputCP(CP_UTF8);
        std::atexit(GiveBackConsoleCodePage);
    }
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(windows::Utf8(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

// A standard descriptor the console or the parent did not give (a program started without
// one) is opened on NUL, as on Linux on /dev/null.
StandardStreams SecureStandardDescriptors() {
    StandardStreams streams;
    for (const int fd : {0, 1, 2}) {
        const intptr_t handle = ::_get_osfhandle(fd);
        if (handle != -1 && handle != -2)
            continue;
        const int null = ::_wopen(L"NUL", _O_RDWR | _O_BINARY);
        if (null >= 0 && null != fd) {
            ::_dup2(null, fd);
            ::_close(null);
        }
        streams.outputClosed = streams.outputClosed || fd == 1;
    }
    return streams;
}

} // namespace kantrel::record
