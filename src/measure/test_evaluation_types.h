#pragma once

// The settings and the figures of a test's evaluation (test_evaluation.h computes them),
// apart so that the test detector's TestSettings and TestResult can hold them.

#include <optional>
#include <string>

namespace kantrel {

// A bound of the evaluation window: milliseconds after the test's start reading, or a
// percentage of the test's duration.
struct EvaluationBound {
    double value = 0.0;
    bool percent = false;
    bool operator==(const EvaluationBound&) const = default;
};

// The figure that the limits judge and the verdicts count.
enum class LimitsOn { Peak, Average, PeaksMedian };

struct TestEvaluationSettings {
    std::optional<EvaluationBound> windowStart; // none: the test's start reading
    std::optional<EvaluationBound> windowEnd;   // none: the reading that ended the test
    // A local maximum is a peak once the curve falls from it by this percentage of the
    // test's peak (and it had risen to it by as much).
    double peakDropPercent = 5.0;
    std::optional<double> widthMm; // of the sample: the figures per width
};

// Figures over the evaluation window of one test, in the unit of the readings; none where
// the window does not give them, with `reason` saying why (English, for a message).
struct TestEvaluation {
    std::optional<double> average; // mean of the readings in the window
    std::optional<double> minimum, maximum;
    std::optional<int> peaksCount; // 0 when the window holds no peak
    std::optional<double> peaksMedian, peaksMean;
    std::optional<double> peakPerWidth;    // the test's peak per mm of width
    std::optional<double> averagePerWidth; // the average per mm of width
    std::string reason;                    // why a figure of the window is none; empty when none is
};

} // namespace kantrel
