#pragma once

// The evaluation of a finished test over a window of its curve: peel and seal tests are
// judged by the average force over the steady part of the curve (the rise and the end left
// out), tear tests by the median of the peaks in that part. Pure functions, computed once
// when a test finishes.
//
// The window: from its start to its end bound, both readings included, each bound either
// milliseconds after the test's start reading ("300") or a percentage of the test's
// duration ("20%", rounded to the nearest ms). Without bounds it is the whole test, from
// the start reading to the reading that ended it; the pre-trigger is never in it. An end
// past the test's end stops at the test's end.
//
// Peaks: a peak is the highest reading between two falls of at least peakDropPercent % of
// the test's peak, that is a local maximum from which the curve falls by at least that
// much before it rises by as much again; the rise to it must be as large, except for the
// first peak of the window, which needs only to lie above an earlier reading of the window
// (a window that begins on a falling slope has no peak at its first reading). Noise smaller
// than the drop makes no peak; a flat top counts once (its first reading). The last local
// maximum of the window is a peak only when the fall happens inside the window: readings
// after the window's end are not looked at, so that a window ending on a peak's top gives
// the same figures whatever the curve does afterwards.
//
// Compression (direction Down) is mirrored as in the test detector: its peaks are the
// lowest readings, the falls are rises. Average, minimum and maximum are plain figures of
// the readings either way. Readings that are not finite numbers are left out.
//
// A window of fewer than kMinEvaluationReadings readings gives no figures; one without a
// peak gives no peaks median and mean (count 0). `reason` says which.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/statistics.h"
#include "measure/test_detector.h"
#include "measure/test_evaluation_settings.h"

namespace kantrel {

inline constexpr std::int64_t kMinEvaluationReadings = 10;
// The reasons a test's evaluation gives (TestEvaluation::reason), with fmt's "{}" for the
// readings the window held and kMinEvaluationReadings.
inline constexpr const char* kTooFewReadingsReason =
    "The evaluation window holds {} readings, fewer than {}.";
inline constexpr std::string_view kNoPeakReason = "No peak in the evaluation window.";

// Empty when the settings can be used, else what is wrong (English, for a message).
std::string CheckEvaluationSettings(const TestEvaluationSettings& settings);

// The window in ms after the start reading, both ends included; empty when `from > to`.
struct EvaluationWindow {
    std::int64_t fromMs = 0;
    std::int64_t toMs = -1;
    std::int64_t Readings() const { return toMs >= fromMs ? toMs - fromMs + 1 : 0; }
};
EvaluationWindow EvaluationWindowOf(const TestEvaluationSettings& settings, std::int64_t durationMs);

// The peaks among `readings`, as readings (the lowest ones with a sign of -1), oldest first:
// see above. `minFall` > 0 is the fall (and rise) that makes a peak.
std::vector<double> FindPeaks(std::span<const float> readings, double sign, double minFall);

// The figures of a test whose curve holds preTriggerPoints readings before the start
// reading, whose peak is `peak` (the lowest reading for compression).
TestEvaluation EvaluateTest(std::span<const float> curve, std::int64_t preTriggerPoints, double peak,
                            TestDirection direction, const TestEvaluationSettings& settings);

// A figure of a test, for the limits and for statistics over a series.
enum class TestField {
    Peak,
    Mean,
    Average,
    Minimum,
    Maximum,
    PeaksCount,
    PeaksMedian,
    PeaksMean,
    PeakPerWidth,
    AveragePerWidth
};
TestField FieldOfLimits(LimitsOn on);
// The figure; none where the test has none (its evaluation's reason says why).
std::optional<double> TestFieldValue(const TestResult& result, TestField field);

// Statistics of a figure over a series of tests, against limits; tests without the figure
// are left out and counted in `missing`.
struct TestFieldStatistics {
    Statistics statistics;
    std::size_t missing = 0;
};
TestFieldStatistics SeriesStatistics(std::span<const TestResult> series, TestField field,
                                     const Limits& limits = {});

} // namespace kantrel
