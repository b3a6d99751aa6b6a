#pragma once

// What the recorder sets up before anything else: its command line in UTF-8, and standard
// streams that take the program's bytes as they are.

#include <string>
#include <vector>

namespace kantrel::record {

// The arguments (the program's name first) in UTF-8. On Linux they are argv as given; on
// Windows they are read in UTF-16 from the system (GetCommandLineW), so that a file name
// in any script works. Also: a reader that goes away (a closed pipe) and a file size limit
// (ulimit -f) are output failures like any other, never a signal that ends the program;
// standard output and error carry bytes unchanged (no "\r\n" for "\n" on Windows).
std::vector<std::string> StartProcess(int argc, char** argv);

} // namespace kantrel::record
