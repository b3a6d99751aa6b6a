#pragma once

// Runs a reader script of tests/support on a file that the program wrote, so that a test
// compares what a foreign reader sees (openpyxl, junitparser), not what our writer meant.

#include <optional>
#include <string>

namespace kantrel::test {

// What the script printed; nullopt when it failed (its output then goes to standard
// error), also when python3 or the module it reads with is missing.
std::optional<std::string> RunReaderScript(const std::string& script, const std::string& path);

} // namespace kantrel::test
