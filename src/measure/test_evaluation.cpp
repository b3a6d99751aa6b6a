/*
 * Works out a finished test's figures over its evaluation window and makes them available for
 * limits and series statistics. EvaluateTest turns the window bounds into milliseconds with
 * EvaluationWindowOf and takes the average, minimum and maximum of the finite readings in that
 * span. It then counts peaks with FindPeaks and takes their median and mean. TestFieldValue reads
 * any one figure out of a TestResult, and FieldOfLimits maps the LimitsOn choice to a field.
 * SeriesStatistics gathers one field over a series and counts the tests that lack it.
 */
#include "measure/test_evaluation.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <numeric>

namespace kantrel {

namespace {

// The vector is taken by copy because nth_element reorders it; the only caller passes a non-empty
// list of peaks.
double Median(std::vector<double> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    // For an even count, nth_element leaves only values at or below the upper middle in front of
    // it, so their maximum is the lower middle. With {4,1,3,2}: upper 3, lower 2, median 2.5.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2.0;
}

std::int64_t BoundMs(const EvaluationBound& bound, std::int64_t durationMs) {
    // A percent bound scales the test's duration: 25 % of 2000 ms is 500 ms. llround rounds to the
    // nearest millisecond.
    const double ms = bound.percent ? bound.value / 100.0 * static_cast<double>(durationMs) : bound.value;
    return std::llround(ms);
}

std::optional<double> PerWidth(std::optional<double> value, const std::optional<double>& widthMm) {
    // A figure per width exists only when both the figure and the width are known.
    if (!value || !widthMm)
        return std::nullopt;
    return *value / *widthMm;
}

} // namespace

std::string CheckEvaluationSettings(const TestEvaluationSettings& s) {
    for (const auto* bound : {&s.windowStart, &s.windowEnd})
        if (*bound)
            if (std::string problem = EvaluationBoundProblem(**bound, EvaluationBoundText(**bound)); !problem.empty())
                return problem;
    // Bounds are compared only when both are percentages or both are milliseconds; the order of
    // mixed bounds depends on the duration of each test.
    if (s.windowStart && s.windowEnd && s.windowStart->percent == s.windowEnd->percent &&
        s.windowStart->value > s.windowEnd->value)
        return "The evaluation window ends before it starts.";
    if (!std::isfinite(s.peakDropPercent) || s.peakDropPercent <= 0.0 || s.peakDropPercent > 100.0)
        return "The drop that makes a peak must lie above 0 and at most 100 %.";
    if (s.widthMm && !(std::isfinite(*s.widthMm) && *s.widthMm > 0.0))
        return "The width of the sample must lie above 0 mm.";
    return {};
}

EvaluationWindow EvaluationWindowOf(const TestEvaluationSettings& s, std::int64_t durationMs) {
    EvaluationWindow window{0, durationMs};
    if (s.windowStart)
        window.fromMs = BoundMs(*s.windowStart, durationMs);
    if (s.windowEnd)
        window.toMs = std::min(durationMs, BoundMs(*s.windowEnd, durationMs));
    return window;
}

// Hysteresis in the direction of a pull. A peak counts only if it rose above an earlier reading
// and the curve then fell by minFall, and a new peak is sought only after a rise of minFall from
// the low. With minFall 10, the readings 0, 50, 45, 38 give the peak 50. A rise still climbing at
// the end is no peak.
std::vector<double> FindPeaks(std::span<const float> readings, double sign, double minFall) {
    std::vector<double> peaks;
    bool seekingPeak = true;
    bool rose = false; // the candidate lies above an earlier reading
    double candidate = 0.0, low = 0.0;
    bool first = true;
    for (const float reading : readings) {
        if (!std::isfinite(reading))
            continue;
        const double v = sign * static_cast<double>(reading);
        if (first) {
            candidate = v;
            first = false;
        } else if (seekingPeak) {
            if (v > candidate) {
                candidate = v;
                rose = true;
            } else if (candidate - v >= minFall) {
                if (rose)
                    peaks.push_back(sign * candidate);
                seekingPeak = false;
                low = v;
            }
        } else if (v < low) {
            low = v;
        } else if (v - low >= minFall) {
            seekingPeak = true;
            candidate = v;
            rose = true;
        }
    }
    return peaks;
}

TestEvaluation EvaluateTest(std::span<const float> curve, std::int64_t preTriggerPoints, double peak,
                            TestDirection direction, const TestEvaluationSettings& settings) {
    TestEvaluation e;
    e.peakPerWidth = PerWidth(peak, settings.widthMm);
    const auto size = static_cast<std::int64_t>(curve.size());
    // The curve holds the pre-trigger, then the start reading at 0 ms: 100 pre-trigger points and
    // 2001 readings make 2000 ms. The reading at t ms sits at index preTriggerPoints + t.
    const std::int64_t durationMs = size - preTriggerPoints - 1;
    EvaluationWindow window = EvaluationWindowOf(settings, durationMs);
    window.fromMs = std::max<std::int64_t>(window.fromMs, 0);
    const std::span<const float> readings =
        window.Readings() > 0 ? curve.subspan(static_cast<std::size_t>(preTriggerPoints + window.fromMs),
                                              static_cast<std::size_t>(window.Readings()))
                              : std::span<const float>();

    double sum = 0.0, minimum = 0.0, maximum = 0.0;
    std::int64_t finite = 0;
    for (const float reading : readings) {
        if (!std::isfinite(reading))
            continue;
        const double v = reading;
        minimum = finite == 0 ? v : std::min(minimum, v);
        maximum = finite == 0 ? v : std::max(maximum, v);
        sum += v;
        ++finite;
    }
    // Below the minimum count, the average, extremes and peaks stay unset, and only the reason and
    // the count are given.
    if (finite < kMinEvaluationReadings) {
        e.reason = fmt::format(kTooFewReadingsReason, finite, kMinEvaluationReadings);
        e.gap = TestEvaluation::Gap::TooFewReadings;
        e.windowReadings = finite;
        return e;
    }
    e.average = sum / static_cast<double>(finite);
    e.minimum = minimum;
    e.maximum = maximum;
    e.averagePerWidth = PerWidth(e.average, settings.widthMm);

    const double sign = direction == TestDirection::Up ? 1.0 : -1.0;
    // A test's peak of 0 makes every fall count; a fall must at least be one.
    const double minFall =
        std::max(settings.peakDropPercent / 100.0 * std::fabs(peak), std::numeric_limits<double>::min());
    const std::vector<double> peaks = FindPeaks(readings, sign, minFall);
    e.peaksCount = static_cast<int>(peaks.size());
    if (peaks.empty()) {
        e.reason = std::string(kNoPeakReason);
        e.gap = TestEvaluation::Gap::NoPeak;
        return e;
    }
    e.peaksMedian = Median(peaks);
    e.peaksMean = std::accumulate(peaks.begin(), peaks.end(), 0.0) / static_cast<double>(peaks.size());
    return e;
}

TestField FieldOfLimits(LimitsOn on) {
    // LimitsOn::Peak, and any value not listed, judge the peak.
    switch (on) {
    case LimitsOn::Peak:
        break;
    case LimitsOn::Average:
        return TestField::Average;
    case LimitsOn::PeaksMedian:
        return TestField::PeaksMedian;
    }
    return TestField::Peak;
}

std::optional<double> TestFieldValue(const TestResult& r, TestField field) {
    const TestEvaluation& e = r.evaluation;
    switch (field) {
    case TestField::Peak:
        return r.peak;
    case TestField::Mean:
        return r.mean;
    case TestField::Average:
        return e.average;
    case TestField::Minimum:
        return e.minimum;
    case TestField::Maximum:
        return e.maximum;
    case TestField::PeaksCount:
        // An unset count stays unset; a count of 0 becomes the value 0.
        return e.peaksCount ? std::optional<double>(*e.peaksCount) : std::nullopt;
    case TestField::PeaksMedian:
        return e.peaksMedian;
    case TestField::PeaksMean:
        return e.peaksMean;
    case TestField::PeakPerWidth:
        return e.peakPerWidth;
    case TestField::AveragePerWidth:
        return e.averagePerWidth;
    }
    return std::nullopt;
}

TestFieldStatistics SeriesStatistics(std::span<const TestResult> series, TestField field,
                                     const Limits& limits) {
    StatisticsAccumulator accumulator(limits);
    std::size_t missing = 0;
    for (const TestResult& r : series) {
        // A test without the figure is counted as missing rather than fed to the accumulator as 0.
        if (const std::optional<double> value = TestFieldValue(r, field))
            accumulator.Add(*value);
        else
            ++missing;
    }
    return {accumulator.Result(), missing};
}

} // namespace kantrel
