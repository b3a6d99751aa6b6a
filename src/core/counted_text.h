#pragma once

// A count with its noun, as the messages say it: "1 data set", "12 data sets", "0 tests".
// Every noun the program counts takes its plural with "s".

#include <cstdint>
#include <string>
#include <string_view>

namespace kantrel {

std::string CountedText(std::int64_t count, std::string_view noun);

} // namespace kantrel
