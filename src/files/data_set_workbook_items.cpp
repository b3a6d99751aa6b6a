// The second sheet's statistics lines: the same on every system, also where no workbook
// can be written (the Windows build, data_set_workbook_win.cpp).
#include "files/data_set_workbook.h"

namespace kantrel {

std::vector<WorkbookItem> StatisticsItems(const Statistics& s, const Limits& limits) {
    const auto count = [](std::size_t n) { return std::optional<double>(static_cast<double>(n)); };
    const auto when = [&s](double value) { return s.n > 0 ? std::optional<double>(value) : std::nullopt; };
    std::vector<WorkbookItem> items{
        {"n", {}, count(s.n)},        {"mean", {}, when(s.mean)}, {"sd", {}, s.stdDev},
        {"min", {}, when(s.min)},     {"max", {}, when(s.max)},   {"range", {}, when(s.range)},
        {"invalid", {}, count(s.invalid)},
    };
    if (limits.Any()) {
        items.push_back({"low_limit", {}, limits.low});
        items.push_back({"high_limit", {}, limits.high});
        items.push_back({"pass", {}, count(s.pass)});
        items.push_back({"low", {}, count(s.low)});
        items.push_back({"high", {}, count(s.high)});
        items.push_back({"cp", {}, s.cp});
        items.push_back({"cpk", {}, s.cpk});
    }
    return items;
}

} // namespace kantrel
