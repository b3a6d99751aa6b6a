// kantrel731-sim: the simulated Tensolog as a USB device for a virtual machine. It serves
// the device over usbredir on a Unix socket, to which QEMU connects with
//   -chardev socket,id=usbredir0,path=SOCKET -device usb-redir,chardev=usbredir0
// A developer's and the tests' tool; it is not installed.

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <string>

#include "sim/usbredir/usbredir_server.h"

namespace {

// Printed on standard output for --help, and on standard error with exit code 2 for any argument
// error.
constexpr const char* kUsage =
    "Usage: kantrel731-sim --socket PATH [--control FOLDER] [--verbose] [SCENARIO]\n"
    "Serves the simulated Tensolog over usbredir on the Unix socket PATH, playing the\n"
    "scenario file SCENARIO (default: the scenario of --simulate). With --control, the\n"
    "scenario is chosen while the link stays up: write \"N PATH\" to FOLDER/request\n"
    "(N rising from 1) and wait for \"N ok\" in FOLDER/reply. Without SCENARIO and with\n"
    "--control, no device is plugged in until the first request.\n";

} // namespace

int main(int argc, char** argv) {
    using namespace kantrel::sim;
    ServerOptions options;
    std::string scenarioPath;
    // Options and the scenario path may come in any order; the first bad argument ends the
    // program.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // --socket or --control as the last argument has no value and falls through to the usage
        // error.
        if ((arg == "--socket" || arg == "--control") && i + 1 < argc) {
            (arg == "--socket" ? options.socketPath : options.controlFolder) = argv[++i];
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.starts_with("-") && scenarioPath.empty()) {
            scenarioPath = arg;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (options.socketPath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Warnings about parts not understood are printed but do not stop the program; only a failed
    // load exits with 2.
    if (!scenarioPath.empty()) {
        ScenarioResult loaded = LoadScenarioFile(scenarioPath);
        if (!loaded.scenario) {
            fmt::print(stderr, "kantrel731-sim: {}\n", loaded.error);
            return 2;
        }
        for (const std::string& warning : loaded.warnings)
            fmt::print(stderr, "kantrel731-sim: {}: not understood: {}\n", scenarioPath, warning);
        options.scenario = std::move(loaded.scenario);
    } else if (options.controlFolder.empty()) {
        options.scenario = DefaultScenario();
    }
    // Run's result becomes the exit code: 0 when the peer closed the link, 1 when listening or
    // accepting failed.
    return UsbRedirServer(std::move(options)).Run();
}
