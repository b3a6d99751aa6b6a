#pragma once

// Every benchmark takes --short as its first argument, as ctest starts it: it then runs
// for a few seconds on small sizes, to show that it still ends and prints every figure,
// not to measure anything.

#include <cstring>

namespace kantrel::bench {

// Whether argv[1] is --short; the flag is taken out of argv, so that the arguments after
// it are read as they would be without it.
inline bool TakeShortFlag(int& argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--short") != 0)
        return false;
    for (int i = 1; i < argc; ++i)
        argv[i] = argv[i + 1]; // argv[argc] is the null pointer
    --argc;
    return true;
}

} // namespace kantrel::bench
