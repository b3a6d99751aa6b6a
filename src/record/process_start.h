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

// Called before any file is opened: a standard descriptor (0, 1, 2) that the program was
// started without is opened on the null device, so that no file the run opens takes its
// number (the data sets would land in the JUnit report, the messages in the csv).
struct StandardStreams {
    bool outputClosed = false; // the data sets for standard output have nowhere to go
};
StandardStreams SecureStandardDescriptors();

} // namespace kantrel::record
