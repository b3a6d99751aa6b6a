#pragma once

// The regional settings of the system the program runs on, for the programs to install
// as their RegionalSettings port: the POSIX locale on Linux, the user's locale on Windows.

#ifdef _WIN32
#include "platform/windows_regional_settings.h"
namespace kantrel {
using SystemRegionalSettings = WindowsRegionalSettings;
} // namespace kantrel
#else
#include "platform/posix_regional_settings.h"
namespace kantrel {
using SystemRegionalSettings = PosixRegionalSettings;
} // namespace kantrel
#endif
