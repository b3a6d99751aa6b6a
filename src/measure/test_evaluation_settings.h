#pragma once

// The settings of a test's evaluation and the figures it gives (measure/test_evaluation.h
// computes them), with their text forms as typed and stored: apart, so that the test
// detector's TestSettings and TestResult and the stored Tests settings can hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// Bounds that keep a test's curve in memory: a test ends at the maximum test time.
inline constexpr std::int64_t kMaxTestMsLimit = 600000; // 10 minutes of 1 ms readings
inline constexpr std::int64_t kMaxPreTriggerMs = 10000;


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
    // The same, for a text in the user's language: which gap, and the readings the window held.
    enum class Gap { None, TooFewReadings, NoPeak } gap = Gap::None;
    std::int64_t windowReadings = 0;
};

// A bound as typed: "300" (ms, a whole number), "20%" or "12.5 %" (a comma also serves as the
// decimal separator). The error (English, for a message) says what is wrong: empty, not a
// number, negative, a percentage over 100, more ms than the longest test.
struct EvaluationBoundParse {
    std::optional<EvaluationBound> bound;
    std::string error;
};
EvaluationBoundParse ParseEvaluationBound(std::string_view text);
// The text form that ParseEvaluationBound reads back: "300", "20%", "12.5%".
std::string EvaluationBoundText(const EvaluationBound& bound);

// "peak", "average", "peaks_median".
std::string_view LimitsOnText(LimitsOn on);
std::optional<LimitsOn> ParseLimitsOn(std::string_view text);

// The factor that turns a value in `from` into one in `to` when both are decimal multiples
// of one unit ("N" to "kN": 0.001, "mm" to "\u00b5m": 1000); none when they measure
// different things or either is unknown (empty).
std::optional<double> UnitFactor(std::string_view from, std::string_view to);

// What is wrong with a bound, shown as `text`; empty when nothing is.
std::string EvaluationBoundProblem(const EvaluationBound& bound, std::string_view text);

} // namespace kantrel
