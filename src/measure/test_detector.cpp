#include "measure/test_detector.h"

#include <algorithm>
#include <cmath>

#include "measure/test_evaluation.h"

namespace kantrel {

TestDetector* testDetector = nullptr;

std::string_view TestEndText(TestEnd end) {
    switch (end) {
    case TestEnd::Break:
        return "break";
    case TestEnd::StopLevel:
        return "stop level";
    case TestEnd::MaxTime:
        return "max time";
    case TestEnd::ByHand:
        return "by hand";
    case TestEnd::Interrupted:
        return "interrupted";
    }
    return "";
}

TestSettings TestSettingsFromSetup(const TestSetup& t, double nominalValue) {
    TestSettings s;
    s.direction = t.TestDirection == 1 ? TestDirection::Down : TestDirection::Up;
    const double sign = s.direction == TestDirection::Up ? 1.0 : -1.0;
    const double nominal = std::abs(nominalValue);
    s.startLevel = t.TestStartLevel.value_or(sign * 0.05 * nominal);
    s.preTriggerMs = t.TestPreTriggerMs;
    s.breakDropPercent = t.TestBreakDrop;
    s.breakArmLevel = t.TestBreakArm.value_or(sign * 0.10 * nominal);
    s.stopLevel = t.TestStopLevel;
    s.stopHoldMs = t.TestStopHoldMs;
    s.maxTestMs = t.TestMaxMs;
    if (nominal > 0.0)
        s.overloadLevel = nominal;
    s.peakLimits = Limits{t.TestLimitLow, t.TestLimitHigh};
    s.breakLimits = Limits{t.TestBreakLimitLow, t.TestBreakLimitHigh};
    s.evaluation = {t.TestEvalStart, t.TestEvalEnd, t.TestPeakDrop, t.TestWidthMm};
    s.limitsOn = t.TestLimitsOn;
    return s;
}

std::string CheckTestSettings(const TestSettings& s) {
    const double sign = s.direction == TestDirection::Up ? 1.0 : -1.0;
    const bool up = s.direction == TestDirection::Up;
    if (!std::isfinite(s.startLevel))
        return "The start level is not a number.";
    if (s.preTriggerMs < 0 || s.preTriggerMs > kMaxPreTriggerMs)
        return "The pre-trigger must lie between 0 and " + std::to_string(kMaxPreTriggerMs) + " ms.";
    if (s.maxTestMs < 1 || s.maxTestMs > kMaxTestMsLimit)
        return "The maximum test time must lie between 1 and " + std::to_string(kMaxTestMsLimit) + " ms.";
    if (!std::isfinite(s.breakDropPercent) || s.breakDropPercent < 0.0 || s.breakDropPercent >= 100.0)
        return "The break drop must lie between 0 and 100 %.";
    if (s.breakDropPercent > 0.0 && !(std::isfinite(s.breakArmLevel) && sign * s.breakArmLevel > 0.0))
        return up ? "The break activation level must lie above 0."
                  : "The break activation level must lie below 0.";
    if (s.stopLevel && !std::isfinite(*s.stopLevel))
        return "The stop level is not a number.";
    if (s.stopHoldMs < 0 || s.stopHoldMs > s.maxTestMs)
        return "The hold at the stop level must lie between 0 ms and the maximum test time.";
    if (s.overloadLevel && !(std::isfinite(*s.overloadLevel) && *s.overloadLevel > 0.0))
        return "The overload level must lie above 0.";
    for (const Limits* limits : {&s.peakLimits, &s.breakLimits})
        if (limits->low && limits->high && *limits->low > *limits->high)
            return "A low limit lies above its high limit.";
    // The peak lies past the start level: a limit on the near side of it lets no test pass.
    // For compression that is mostly limits taken for magnitudes (400:600 for a push).
    const std::optional<double> nearLimit = up ? s.peakLimits.high : s.peakLimits.low;
    if (s.limitsOn == LimitsOn::Peak && nearLimit && sign * *nearLimit <= sign * s.startLevel)
        return up ? "The high limit of the peak lies at or below the start level: no test could pass."
                  : "The low limit of the peak lies at or above the start level: no test could pass. "
                    "For compression the limits are signed values, such as -600:-400 for a push of -500.";
    return CheckEvaluationSettings(s.evaluation);
}

std::optional<Verdict> JudgeTest(const TestSettings& s, std::optional<double> judged,
                                 std::optional<double> breakValue) {
    if ((!s.peakLimits.Any() && !s.breakLimits.Any()) || (s.peakLimits.Any() && !judged))
        return std::nullopt;
    Verdict verdict = s.peakLimits.Any() ? Judge(*judged, s.peakLimits) : Verdict::Pass;
    if (verdict == Verdict::Pass && s.breakLimits.Any())
        verdict = breakValue ? Judge(*breakValue, s.breakLimits) : Verdict::Invalid;
    return verdict;
}

TestJudgement JudgementOf(const TestSettings& s) {
    return {
        s.limitsOn,          s.peakLimits, s.breakLimits, s.evaluation.windowStart, s.evaluation.windowEnd,
        s.evaluation.widthMm};
}

bool TestDetector::Arm(const TestSettings& settings) {
    if (!CheckTestSettings(settings).empty())
        return false;
    settings_ = settings;
    sign_ = settings.direction == TestDirection::Up ? 1.0 : -1.0;
    start_ = sign_ * settings.startLevel;
    breakArm_ = sign_ * settings.breakArmLevel;
    breakDrop_ = settings.breakDropPercent / 100.0;
    // The threshold is taken a relative 1e-12 higher, far below any instrument's
    // resolution, so that a reading at the decimal threshold is not lost to rounding.
    breakFactor_ = (1.0 - breakDrop_) * (1.0 + 1e-12);
    hasStop_ = settings.stopLevel.has_value();
    stop_ = hasStop_ ? sign_ * *settings.stopLevel : 0.0;
    overload_ = std::fabs(settings.overloadLevel.value_or(std::numeric_limits<double>::infinity()));
    lastFastMs_ = settings.maxTestMs - 1;
    // Only readings taken since arming go before a start: whatever lay in the ring
    // before belongs to no test of this series.
    preTrigger_.assign(static_cast<std::size_t>(settings.preTriggerMs), 0.0f);
    preNext_ = 0;
    preCount_ = 0;
    running_ = TestResult{};
    curve_.assign(static_cast<std::size_t>(settings.preTriggerMs + settings.maxTestMs + 1), 0.0f);
    curveSize_ = 0;
    number_ = 0;
    finished_.clear();
    state_ = State::Waiting;
    return true;
}

void TestDetector::Stop() {
    if (state_ == State::Running && curveSize_ > 0)
        Finish(TestEnd::ByHand, curve_[curveSize_ - 1]);
    state_ = State::Idle;
    running_ = TestResult{};
    curveSize_ = 0;
}

void TestDetector::Interrupt() {
    if (state_ == State::Idle)
        return;
    if (state_ == State::Running && curveSize_ > 0)
        Finish(TestEnd::Interrupted, curve_[curveSize_ - 1]);
    DropPreTrigger();
    state_ = State::Waiting;
}

// A reading past the start level while waiting belongs to the pre-trigger of the next
// test; a NaN does not, and the readings before it are no longer continuous with the test.
void TestDetector::WaitPastStart(double v, double value) {
    if (v > start_)
        KeepPreTrigger(static_cast<float>(value));
    else
        DropPreTrigger();
}

void TestDetector::Begin(double v, double value, double time) {
    // A NaN or an overloaded reading starts no test: the next one starts once the reading
    // has been below the start level again, not halfway up a load.
    if (!(std::fabs(v) <= overload_)) {
        WaitPastStart(v, value);
        state_ = State::Waiting;
        return;
    }
    running_ = TestResult{};
    running_.number = ++number_;
    running_.start = time;
    curveSize_ = 0;
    // The ring's oldest reading sits at preNext_ once it is full, at 0 before.
    const std::size_t size = preTrigger_.size();
    const std::size_t oldest = preCount_ == size ? preNext_ : 0;
    for (std::size_t k = 0; k < preCount_; ++k)
        curve_[curveSize_++] = preTrigger_[(oldest + k) % size];
    running_.preTriggerPoints = static_cast<std::int64_t>(preCount_);
    curve_[curveSize_++] = static_cast<float>(value);
    elapsed_ = 0;
    sum_ = value;
    NewPeak(v);
    state_ = State::Running;
}

// A reading at or below a level that may end the test, the last one the time allows, or
// a NaN; never a new peak.
void TestDetector::ContinueSlowly(double v, double value) {
    // A NaN or an overloaded reading is no value: the test ends at the reading before it.
    if (!(std::fabs(v) <= overload_)) {
        running_.overloaded = !std::isnan(v);
        Finish(TestEnd::Interrupted, curve_[curveSize_ - 1]);
        return;
    }
    Take(value);
    EndIfDue(v, value);
}

void TestDetector::EndIfDue(double v, double value) {
    if (v <= breakBelow_) {
        Finish(TestEnd::Break, value);
        return;
    }
    if (v < stopBelow_) {
        if (++stopHeld_ >= settings_.stopHoldMs) {
            Finish(TestEnd::StopLevel, value);
            return;
        }
        endBelow_ = kNoLevel; // the next reading either holds on or starts the count afresh
    } else if (stopHeld_ > 0) {
        stopHeld_ = 0;
        endBelow_ = EndBelow();
    }
    if (elapsed_ >= settings_.maxTestMs)
        Finish(TestEnd::MaxTime, value);
}

void TestDetector::Finish(TestEnd end, double lastValue) {
    running_.end = end;
    running_.peak = sign_ * peak_;
    running_.timeToPeakMs = peakAt_;
    running_.durationMs = elapsed_;
    running_.mean = sum_ / static_cast<double>(elapsed_ + 1);
    if (end == TestEnd::Break) {
        running_.breakValue = lastValue;
        running_.drop = 100.0 * (peak_ - sign_ * lastValue) / peak_;
    }
    running_.evaluation = EvaluateTest({curve_.data(), curveSize_}, running_.preTriggerPoints, running_.peak,
                                       settings_.direction, settings_.evaluation);
    running_.verdict = JudgeTest(settings_, TestFieldValue(running_, FieldOfLimits(settings_.limitsOn)),
                                 running_.breakValue);
    if (!EndedByItself(end))
        running_.verdict.reset(); // its figures stop short: nothing to judge
    running_.judgedBy = JudgementOf(settings_);
    running_.curve.assign(curve_.begin(), curve_.begin() + static_cast<std::ptrdiff_t>(curveSize_));
    curveSize_ = 0;
    finished_.push_back(std::move(running_));
    running_ = TestResult{};
    preNext_ = 0;
    preCount_ = 0;
    state_ = State::Waiting;
}

std::vector<TestResult> TestDetector::TakeFinished() {
    std::vector<TestResult> taken;
    taken.swap(finished_);
    return taken;
}

} // namespace kantrel
