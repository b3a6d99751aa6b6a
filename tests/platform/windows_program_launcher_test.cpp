// Starting a program on Windows (Windows build only): found on PATH or by its path,
// never in the working directory, and the result codes of a failed start.

#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/windows_calls.h"
#include "platform/posix_program_launcher.h"
#include "platform/windows_program_launcher.h"

namespace kantrel {
namespace {

std::string ThisProgram() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return windows::Utf8(path);
}

TEST(WindowsProgramLauncher, StartsByPathAndRefusesWhatIsNotThere) {
    // The test's own folder is the working directory (test_main): a program there is not
    // found by its bare name.
    std::filesystem::copy_file(std::filesystem::path(windows::Wide(ThisProgram())), "planted.exe");
    WindowsProgramLauncher launcher;
    struct Case {
        std::string program;
        std::string parameters;
        int result;
    } cases[] = {
        {ThisProgram(), "--gtest_list_tests \"--gtest_filter=No such test\"", kLaunchStarted},
        {"planted", "", 2},
        {"planted.exe", "", 2},
        {"C:\\no such folder\\tool.exe", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(launcher.Launch(c.program, c.parameters), c.result);
    }
}

} // namespace
} // namespace kantrel

#endif
