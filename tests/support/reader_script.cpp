/*
 * Runs a Python reader script from the test-support folder on a file through a shell pipe and
 * returns everything the script printed, standard error included. The text is returned only when
 * the script exited normally with status zero. Otherwise the captured output is printed to
 * standard error and nullopt is returned.
 */
#include "support/reader_script.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace kantrel::test {

std::optional<std::string> RunReaderScript(const std::string& script, const std::string& path) {
    // Debian's python3, which the python3-* packages of script/setup serve (not one that
    // PATH may put first).
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    const std::string command =
        std::string(python) + " '" + KANTREL_TEST_SUPPORT_DIR + "/" + script + "' '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    // fread returns 0 at end of output or on error, which ends the loop.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // pclose gives -1 when it cannot obtain the status, and WIFEXITED is false when the script was
    // ended by a signal. Both count as failure, as does any non-zero exit code.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed:\n%s\n", script.c_str(), text.c_str());
        return std::nullopt;
    }
    return text;
}

} // namespace kantrel::test
