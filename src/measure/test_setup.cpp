/*
 * Gives a test setup's peak and break limits in the unit the instrument now reads, scaling them
 * through UnitFactor. The result is built from a copy of the setup, and limitsDropped tells the
 * caller when limits had to be cleared.
 */
#include "measure/test_setup.h"

#include <algorithm>

#include "measure/test_evaluation_settings.h"

namespace kantrel {

std::array<std::optional<double>, 4> TestLimits(const TestSetup& t) {
    return {t.TestLimitLow, t.TestLimitHigh, t.TestBreakLimitLow, t.TestBreakLimitHigh};
}

TestSetupInUnit TestSetupForUnit(const TestSetup& t, std::string_view unit) {
    TestSetupInUnit in{t};
    const auto limits = TestLimits(t);
    // Returns the setup untouched, with limitsDropped false, when either unit is unknown, when the
    // units are equal, or when no limit is set.
    if (t.TestLimitsUnit.empty() || unit.empty() || t.TestLimitsUnit == unit ||
        std::none_of(limits.begin(), limits.end(), [](const auto& limit) { return limit.has_value(); }))
        return in;
    const std::optional<double> factor = UnitFactor(t.TestLimitsUnit, unit);
    for (std::optional<double>* limit : {&in.setup.TestLimitLow, &in.setup.TestLimitHigh,
                                         &in.setup.TestBreakLimitLow, &in.setup.TestBreakLimitHigh}) {
        if (!*limit)
            continue;
        // With a factor, each set limit is scaled; for example 2 kN becomes 2000 N. Without one,
        // every set limit is cleared and none is left in a unit it no longer matches.
        if (factor)
            **limit *= *factor;
        else
            limit->reset();
    }
    // The unit is updated even when the limits were dropped, so a later call treats the remaining
    // limits as being in the new unit.
    in.setup.TestLimitsUnit = unit;
    in.limitsDropped = !factor;
    return in;
}

} // namespace kantrel
