// The tests a --test run records: the detector armed with the run's levels, each
// finished test judged, counted and handed to the output, the JUnit report, the tests
// outbox and the curves folder.

#include <cmath>
#include <fmt/format.h>

#include "core/date_time.h"
#include "core/value_text.h"
#include "files/test_curve_file.h"
#include "files/test_results_text.h"
#include "measure/format_value.h"
#include "measure/test_evaluation.h"
#include "record/aligned_text.h"
#include "record/console_report.h"
#include "record/output_file.h"
#include "record/recording_run.h"
#include "record/test_output.h"

namespace kantrel::record {

// The levels that follow the sensor: the break activation level at 10 % of the nominal
// value (below 0 for compression) unless --break-arm gives it.
bool RecordingRun::ArmTestDetector() {
    const TestRunOptions& t = options_.test;
    TestSettings s;
    s.direction = t.startBelow ? TestDirection::Down : TestDirection::Up;
    const double sign = t.startBelow ? -1.0 : 1.0;
    s.startLevel = t.startLevel.value_or(0.0);
    s.preTriggerMs = t.preTriggerMs;
    s.breakDropPercent = t.breakDropPercent;
    s.breakArmLevel = t.breakArmLevel.value_or(sign * 0.10 * std::fabs(runInfo_.nominalValue));
    s.stopLevel = t.stopLevel;
    s.stopHoldMs = t.stopHoldMs;
    s.maxTestMs = t.maxTestMs;
    if (runInfo_.nominalValue != 0.0)
        s.overloadLevel = std::fabs(runInfo_.nominalValue); // the overload of the data sets
    s.peakLimits = options_.limits;
    s.evaluation = t.evaluation;
    s.limitsOn = t.limitsOn;
    if (const std::string problem = CheckTestSettings(s); !problem.empty() || !detector_.Arm(s)) {
        testSettingsRejected_ = true;
        const std::string text = fmt::format("the test cannot be armed: {}", problem);
        console_.Error("kantrel731-record: " + text + "\n");
        NoteFailure(text); // the report's message, in the run's own words
        return false;
    }
    testDetector = &detector_;
    return true;
}

void RecordingRun::ReleaseTestDetector() {
    if (testDetector == &detector_)
        testDetector = nullptr;
}

void RecordingRun::TakeFinishedTests() {
    if (!Testing())
        return;
    for (const TestResult& result : detector_.TakeFinished())
        AcceptTest(result);
}

void RecordingRun::AcceptTest(const TestResult& finished) {
    if (recorded_ >= options_.test.tests || curvesFailed_)
        return;
    TestResult result = finished;
    ++recorded_;
    // A test cut short measured only part of the pull: no verdict, no statistics.
    if (EndedByItself(result.end)) {
        result.verdict = JudgeAcceptedTest(result);
        statistics_.Add(Shown(result.peak));
        CountTestVerdict(result.verdict);
    } else {
        result.verdict.reset();
        NoteCutTest(result);
    }
    const LocalTime start = instants_->At(result.start);
    output_.AppendDataSet(
        FormatTestLine(context_, result, start, options_.test.evaluation.widthMm.has_value()));
    if (junit_ != nullptr) {
        TestResult named = result;
        named.part = runInfo_.dutSerial; // each case names the part, as the suite does
        junit_->Add(JunitTestCase(context_, named, FormatIsoTimestamp(start.days, start.utcOffsetSeconds),
                                  options_.limits, options_.test.limitsOn));
    }
    if (testAccepted_) {
        TestResult shown = result;
        shown.start = start.days;
        shown.part = runInfo_.dutSerial; // the part under test goes with each published test
        testAccepted_(PublishedTestJson(
            shown, {context_.unit, context_.decimalSeparator, context_.withVerdict, start.utcOffsetSeconds},
            {runInfo_.station, runInfo_.operatorName, options_.test.limitsOn, options_.limits, {}}));
    }
    WriteCurve(result);
}

void RecordingRun::CountTestVerdict(const std::optional<Verdict>& verdict) {
    if (!verdict) {
        if (options_.limits.Any())
            ++unjudged_; // limits that could not judge the test: no pass
        return;
    }
    switch (*verdict) {
    case Verdict::Pass:
        ++verdicts_.pass;
        break;
    case Verdict::Low:
        ++verdicts_.low;
        break;
    case Verdict::High:
        ++verdicts_.high;
        break;
    case Verdict::Invalid:
        ++verdicts_.invalid;
        break;
    }
}

// Said once per test on standard error: why it has no verdict.
void RecordingRun::NoteCutTest(const TestResult& result) {
    ++cut_;
    if (result.overloaded) {
        ++overloaded_;
        console_.Error(
            fmt::format("kantrel731-record: warning: test {} is overloaded: the reading went beyond "
                        "the instrument's range (nominal value {} {}) after {} ms; it has no "
                        "verdict and is no pass\n",
                        result.number, WithoutLeadingBlanks(FormatValue(runInfo_.nominalValue)),
                        context_.unit, result.durationMs));
        return;
    }
    console_.Error(fmt::format("kantrel731-record: test {} was cut short after {} ms ({}): it has no verdict "
                               "and is no pass\n",
                               result.number, result.durationMs, CutTestCause(result)));
}

// A figure is judged and summed up as the output shows it, as a data set's value is: a
// peak shown as 900.0 is never HIGH against a high limit of 900.
double RecordingRun::Shown(double value) const {
    const auto shown = ReadValueText(FormatValue(value), context_.decimalSeparator);
    return shown ? shown->value : value;
}

// The detector judged the test with the run's limits; the verdict stands where it gave
// none (no limits, an interrupted test, no figure to judge), the figure is judged again as
// shown. A test without the figure says so, once.
std::optional<Verdict> RecordingRun::JudgeAcceptedTest(const TestResult& result) {
    const LimitsOn on = options_.test.limitsOn;
    const std::optional<double> figure = TestFieldValue(result, FieldOfLimits(on));
    if (!figure) {
        ++limitsFigureMissing_;
        console_.Error(fmt::format("kantrel731-record: test {} has no {}{}: {}\n", result.number,
                                   LimitsOnText(on), options_.limits.Any() ? " and no verdict" : "",
                                   result.evaluation.reason));
    } else if (!LimitsOnPeak()) {
        limitsFigure_.Add(Shown(*figure));
    }
    if (!result.verdict || !figure)
        return std::nullopt;
    return Judge(Shown(*figure), options_.limits);
}

void RecordingRun::WriteCurve(const TestResult& result) {
    if (options_.test.curvesFolder.empty())
        return;
    const SaveResult saved = SaveTestCurves(options_.test.curvesFolder, {&result, 1}, context_.unit);
    if (saved)
        return;
    curvesFailed_ = true;
    console_.Error(fmt::format("kantrel731-record: the curve of test {} was not written: {}\n", result.number,
                               saved.error));
    End();
}
} // namespace kantrel::record
