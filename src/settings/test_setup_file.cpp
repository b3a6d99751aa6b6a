/*
 * Builds a TestSetup from the "Test..." keys of a settings section, each with its default when the
 * key is absent. Numbers outside their range are held at the nearest allowed value, and a key that
 * does not parse gives the default or leaves the level as ParseLimitSetting returns it.
 */
#include "settings/test_setup_file.h"

#include <algorithm>

#include "measure/limit_text.h"
#include "measure/test_evaluation_settings.h"
#include "settings/ini_file.h"

namespace kantrel {

TestSetup ReadTestSetup(const IniFile& ini, std::string_view c) {
    TestSetup t;
    t.TestDirection = std::clamp(ini.ReadInteger(c, "TestDirection", 0), 0, 1);
    t.TestStartLevel = ParseLimitSetting(ini.ReadString(c, "TestStartLevel", ""));
    t.TestPreTriggerMs = std::clamp(ini.ReadInteger(c, "TestPreTriggerMs", 100), 0, 10000);
    const std::optional<double> drop = ParseLimitSetting(ini.ReadString(c, "TestBreakDrop", "50"));
    // An unparsable drop gives 50; "120" becomes 99.
    t.TestBreakDrop = drop ? std::clamp(*drop, 0.0, 99.0) : 50.0;
    t.TestBreakArm = ParseLimitSetting(ini.ReadString(c, "TestBreakArm", ""));
    t.TestStopLevel = ParseLimitSetting(ini.ReadString(c, "TestStopLevel", ""));
    t.TestMaxMs = std::clamp(ini.ReadInteger(c, "TestMaxMs", 60000), 1, 600000);
    // A hold longer than a test could never end one at the stop level.
    t.TestStopHoldMs = std::clamp(ini.ReadInteger(c, "TestStopHoldMs", 20), 0, t.TestMaxMs);
    t.TestLimitLow = ParseLimitSetting(ini.ReadString(c, "TestLimitLow", ""));
    t.TestLimitHigh = ParseLimitSetting(ini.ReadString(c, "TestLimitHigh", ""));
    t.TestBreakLimitLow = ParseLimitSetting(ini.ReadString(c, "TestBreakLimitLow", ""));
    t.TestBreakLimitHigh = ParseLimitSetting(ini.ReadString(c, "TestBreakLimitHigh", ""));
    t.TestLimitsUnit = ini.ReadString(c, "TestLimitsUnit", "");
    // A bound that does not read back (edited by hand) is the test's own start or end.
    t.TestEvalStart = ParseEvaluationBound(ini.ReadString(c, "TestEvalStart", "")).bound;
    t.TestEvalEnd = ParseEvaluationBound(ini.ReadString(c, "TestEvalEnd", "")).bound;
    const std::optional<double> peakDrop = ParseLimitSetting(ini.ReadString(c, "TestPeakDrop", "5"));
    // A drop below kMinPeakDropPercent is raised to it; an unparsable one gives 5.
    t.TestPeakDrop = peakDrop ? std::clamp(*peakDrop, kMinPeakDropPercent, 100.0) : 5.0;
    // A width that is absent, unparsable, zero or negative leaves TestSetup's default; a positive
    // one is held between kMinWidthMm and kMaxWidthMm.
    if (const std::optional<double> width = ParseLimitSetting(ini.ReadString(c, "TestWidthMm", ""));
        width && *width > 0.0)
        t.TestWidthMm = std::min(std::max(*width, kMinWidthMm), kMaxWidthMm);
    // An absent or unknown name gives Peak.
    t.TestLimitsOn = ParseLimitsOn(ini.ReadString(c, "TestLimitsOn", "")).value_or(LimitsOn::Peak);
    return t;
}

} // namespace kantrel
