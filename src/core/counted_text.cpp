/*
 * Joins a count and its noun, adding "s" unless the count is exactly 1.
 */
#include "core/counted_text.h"

#include <fmt/format.h>

namespace kantrel {

std::string CountedText(std::int64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

} // namespace kantrel
