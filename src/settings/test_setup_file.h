#pragma once

// The settings of the Tests window in the settings file: keys "Test..." of section
// "Config". Levels and the break drop are stored with a point, as the limits are; an empty
// or absent level is off. The evaluation window's bounds are stored as typed ("300" ms or
// "20%"), empty for the test's start and end.

#include <string_view>

#include "measure/test_setup.h"

namespace kantrel {

class IniFile;

// Reads the keys; values out of range are held at the nearest allowed value.
TestSetup ReadTestSetup(const IniFile& ini, std::string_view section);

} // namespace kantrel
