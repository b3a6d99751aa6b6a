#pragma once

#include <string_view>

namespace kantrel {

// The device-interface GUID the Tensolog names for its interface 0 in its Microsoft OS
// descriptors: the program finds the instrument by it, whatever its USB ID.
inline constexpr std::string_view kTensologInterfaceGuid = "{D76DB6D7-355B-4BEA-85C5-DFDB5E33D106}";

} // namespace kantrel
