#pragma once

// The settings of the Tests window: how a test starts, ends and is judged. An absent level
// is off (the start level and the break activation level then follow the sensor's nominal
// value). The settings file holds them as keys "Test..." (settings/test_setup_file.h).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "measure/test_evaluation_settings.h"

namespace kantrel {

struct TestSetup {
    int TestDirection = 0; // 0: a pull (the reading rises), 1: compression (it falls)
    std::optional<double> TestStartLevel;
    int TestPreTriggerMs = 100;
    double TestBreakDrop = 50;          // percent; 0: no break detection
    std::optional<double> TestBreakArm; // the peak must pass it before a drop is a break
    std::optional<double> TestStopLevel;
    int TestStopHoldMs = 20; // readings in a row past the stop level before it ends a test
    int TestMaxMs = 60000;
    std::optional<double> TestLimitLow; // of the peak
    std::optional<double> TestLimitHigh;
    std::optional<double> TestBreakLimitLow; // of the break value
    std::optional<double> TestBreakLimitHigh;
    std::string TestLimitsUnit; // the instrument's unit when the limits were entered; empty: not known
    // The evaluation of each test (test_evaluation.h).
    std::optional<EvaluationBound> TestEvalStart; // none: the test's start reading
    std::optional<EvaluationBound> TestEvalEnd;   // none: the reading that ended the test
    double TestPeakDrop = 5;                      // percent of the peak; above 0, at most 100
    std::optional<double> TestWidthMm;            // of the sample; none: no figures per width
    LimitsOn TestLimitsOn = LimitsOn::Peak;       // the figure the peak limits judge
};

inline constexpr double kMinPeakDropPercent = 0.1;
inline constexpr double kMaxWidthMm = 10000.0;
inline constexpr double kMinWidthMm = 0.01;

// The peak and break limits, low and high, in the order of TestSetup.
std::array<std::optional<double>, 4> TestLimits(const TestSetup& t);

// The setup with its limits for readings in `unit`: converted from the unit they were
// entered in when that is a multiple of the same unit (N and kN); dropped when it measures
// something else. Limits of an unknown unit, or for an unknown unit, stay as they are.
struct TestSetupInUnit {
    TestSetup setup;
    bool limitsDropped = false;
};
TestSetupInUnit TestSetupForUnit(const TestSetup& t, std::string_view unit);

} // namespace kantrel
