#pragma once

// Triggered tests on the 1 ms readings: a pull (or push) of a sample that starts when the
// reading passes the start level and ends at the break, when the load is released, after
// a maximum time or by hand. The processing cycle feeds every reading after the zero;
// whoever armed the detector (the Tests window, the recorder) takes the finished tests.
//
// A compression test (direction Down) is the same test mirrored: it starts when the
// reading falls below the start level, its peak is the lowest reading, it breaks when
// the reading has risen from that peak by the break drop and is released when the
// reading rises above the stop level. Internally every reading is multiplied by the
// direction's sign, so the logic below is written once, for a pull.
//
// The levels are exact: a test starts at the first reading strictly past the start level
// (above it, below it for compression); a reading exactly at the level starts nothing and
// makes the detector ready. The break is armed once the peak reached the activation
// level (a peak exactly at it arms) and a reading that has fallen by exactly the break
// drop breaks; that threshold is taken with a relative 1e-12 to spare, so that a reading
// at the decimal threshold (a drop of 90 % from 200 to 20: 200 * (1 - 0.9) is
// 19.999999999999996) is not missed by the rounding of binary numbers. The time to peak counts to the first reading of a flat peak.
//
// Limits for compression are signed values, like its levels: a push of -500 passes the
// peak limits -600:-400; LOW means below the low limit, so a push stronger than -600 is
// LOW and one weaker than -400 HIGH. Limits that let no test pass (peak limits 400:600 for
// compression, taken for magnitudes) are refused by CheckTestSettings.
//
// Readings that are not values: a NaN (a failed conversion) or one beyond the overload
// level (the instrument's range) is never a peak, part of the mean or a break. Inside a
// test it ends the test as INTERRUPTED at the last good reading (the curve, the duration
// and the mean stop there) with no break value and no verdict; Interrupt() does the same
// when the owner learns that the readings stopped being continuous (a lost connection, a
// data error, the run failed). Outside a test such a reading starts nothing: a NaN empties
// the pre-trigger, and after a NaN or an overloaded reading past the start level a test
// starts only once the reading has been below the start level again.
//
// Release at the stop level: a reading strictly below the level (above it for
// compression) is past it; one exactly at the level is not. The test ends only when
// stopHoldMs readings in a row lay past the level, so noise around the level does not
// end a test; a reading that is not past the level starts the count afresh. The test ends
// at the reading that completed the hold: those readings were measured and belong to the
// curve, the duration and the mean. A hold of 0 (or 1) ends at the first reading past the
// level. The break and the maximum time end a test at once, also during a hold.
//
// States: idle (not armed) -> waiting for the reading to lie below the start level ->
// ready -> running -> waiting ... A test starts only from "ready", so a reading that stays
// above the start level after a test (or at arming) starts nothing, and noise around the
// start level starts one test, not many.
//
// Main thread only, like the processing cycle.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/statistics.h"
#include "measure/test_evaluation_settings.h"
#include "measure/test_setup.h"

namespace kantrel {

enum class TestDirection { Up, Down };

struct TestSettings {
    TestDirection direction = TestDirection::Up;
    double startLevel = 0.0;
    std::int64_t preTriggerMs = 100;
    // Break: the reading has fallen by breakDropPercent % of the peak, after the peak
    // passed breakArmLevel. 0 % switches break detection off.
    double breakDropPercent = 0.0;
    double breakArmLevel = 0.0;
    // The test ends when the reading falls back below this level (none: never), once it
    // has been above it: a stop level above the start level ends a test that reached it.
    std::optional<double> stopLevel;
    // Readings in a row past the stop level before it ends the test (see above).
    std::int64_t stopHoldMs = 20;
    std::int64_t maxTestMs = 60000;
    // A reading beyond +-overloadLevel is overloaded (the sensor's nominal value, as the
    // window's overload mark has it); none: no reading is.
    std::optional<double> overloadLevel;
    Limits peakLimits;  // judge the figure limitsOn chooses (the peak by default)
    Limits breakLimits; // judge the break value
    // The window, the peaks and the width of the evaluation (test_evaluation.h).
    TestEvaluationSettings evaluation;
    LimitsOn limitsOn = LimitsOn::Peak;
};

// The settings of the Tests window for a sensor of that nominal value: a start level that
// is not set lies at 5 % of it, a break activation level at 10 % (below 0 for compression).
TestSettings TestSettingsFromSetup(const TestSetup& setup, double nominalValue);

// Empty when the settings can be armed, else what is wrong (English, for a message).
std::string CheckTestSettings(const TestSettings& settings);

// What a test was judged and evaluated with, kept with its result so that a saved test
// reads without the settings of its day.
struct TestJudgement {
    LimitsOn limitsOn = LimitsOn::Peak;
    Limits limits;                                         // of the figure limitsOn names
    Limits breakLimits;                                    // of the break value
    std::optional<EvaluationBound> windowStart, windowEnd; // none: the test's start, its end
    std::optional<double> widthMm;
    // Limits were set: a test that ended by itself is given a verdict, or has none because
    // it lacks the judged figure.
    bool Judged() const { return limits.Any() || breakLimits.Any(); }
};
TestJudgement JudgementOf(const TestSettings& settings);

enum class TestEnd { Break, StopLevel, MaxTime, ByHand, Interrupted };
// "break", "stop level", "max time", "by hand", "interrupted".
std::string_view TestEndText(TestEnd end);

// The test ended by itself (break, stop level, maximum time): it measured the part. A test
// cut short (by hand, by the end of a run, by readings that stopped being values) measured
// only part of the pull: it has no verdict and stays out of the statistics of the tests.
constexpr bool EndedByItself(TestEnd end) {
    return end == TestEnd::Break || end == TestEnd::StopLevel || end == TestEnd::MaxTime;
}

struct TestResult {
    int number = 0;     // 1, 2, ... since arming
    double start = 0.0; // date-time of the first reading past the start level
    double peak = 0.0;  // the highest reading (the lowest for compression)
    std::int64_t timeToPeakMs = 0;
    std::optional<double> breakValue; // the reading at which the break was detected
    std::optional<double> drop;       // peak minus break value, in percent of the peak
    std::int64_t durationMs = 0;      // from the start reading to the reading that ended it
    double mean = 0.0;                // over the readings from start to end
    std::optional<Verdict> verdict;   // none without limits, none for a test cut short
    TestEnd end = TestEnd::ByHand;
    // Interrupted by a reading beyond the overload level: the part pulled (or pushed) harder
    // than the sensor measures, which is never a pass.
    bool overloaded = false;
    // Every reading at 1 ms: preTriggerPoints readings before the start, then the test
    // from the start reading to the one that ended it.
    std::vector<float> curve;
    std::int64_t preTriggerPoints = 0;
    // The part under test, as the user named it (empty: not named).
    std::string part;
    // Figures over the evaluation window, made when the test finished.
    TestEvaluation evaluation;
    // None for a test read from a file of a version that did not keep it.
    std::optional<TestJudgement> judgedBy;
};

// A test that ended by itself under limits and still has no verdict: it lacks the figure
// they judge (its evaluation window too short, no peak in it). A test cut short has no
// verdict on purpose and is not one of these.
inline bool LacksVerdict(const TestResult& result) {
    return EndedByItself(result.end) && !result.verdict && result.judgedBy && result.judgedBy->Judged();
}

// The verdict over the figure that limitsOn chooses (`judged`: the peak, the average, ...)
// and, where limits are given for it, the break value. A test judged by its break that
// never broke does not pass (INVALID). With limits on a figure the test has none of (its
// evaluation window too short, no peak in it) the test gets no verdict.
std::optional<Verdict> JudgeTest(const TestSettings& settings, std::optional<double> judged,
                                 std::optional<double> breakValue);

class TestDetector {
public:
    // Starts a series: numbering from 1, nothing kept from before. Settings that
    // CheckTestSettings rejects leave the detector as it was and return false.
    bool Arm(const TestSettings& settings);
    // Ends a running test by hand (its result is kept, without a verdict) and disarms.
    void Stop();
    // The readings stopped being continuous (a lost connection, a stall, a data error):
    // a running test ends as interrupted (its result is kept, without a verdict), the
    // pre-trigger is emptied, and the detector stays armed, waiting for the reading to lie
    // below the start level. Does nothing when not armed.
    void Interrupt();
    bool IsArmed() const { return state_ != State::Idle; }
    bool IsRunning() const { return state_ == State::Running; }
    const TestSettings& Settings() const { return settings_; }

    // One reading after the zero, at sample time `time` (date-time). Inlined into the
    // processing cycle: a call per reading costs more than the work of a reading.
    [[gnu::always_inline]] void Feed(double value, double time) {
        if (state_ == State::Idle)
            return;
        const double v = sign_ * value;
        if (state_ == State::Running) {
            Continue(v, value);
            return;
        }
        if (v <= start_) {
            KeepPreTrigger(static_cast<float>(value));
            state_ = State::Ready;
            return;
        }
        // Past the start level, or a NaN (it compares false with everything): Begin and
        // WaitPastStart sort them out.
        if (state_ == State::Ready) {
            Begin(v, value, time);
            return;
        }
        WaitPastStart(v, value);
    }

    // The tests finished since the last call, oldest first.
    std::vector<TestResult> TakeFinished();
    // The curve of the running test so far (empty when none runs), as in TestResult.
    std::span<const float> RunningCurve() const { return {curve_.data(), curveSize_}; }
    std::int64_t RunningPreTriggerPoints() const { return running_.preTriggerPoints; }
    int TestsStarted() const { return number_; }

private:
    enum class State { Idle, Waiting, Ready, Running };

    void KeepPreTrigger(float value) {
        if (preTrigger_.empty())
            return;
        preTrigger_[preNext_] = value;
        preNext_ = preNext_ + 1 == preTrigger_.size() ? 0 : preNext_ + 1;
        if (preCount_ < preTrigger_.size())
            ++preCount_;
    }
    void DropPreTrigger() {
        preNext_ = 0;
        preCount_ = 0;
    }
    void WaitPastStart(double v, double value);
    void Begin(double v, double value, double time);
    [[gnu::always_inline]] void Continue(double v, double value) {
        if (v > peak_) { // a new peak, never a NaN
            if (v > overload_) [[unlikely]] {
                running_.overloaded = true;
                Finish(TestEnd::Interrupted, curve_[curveSize_ - 1]);
                return;
            }
            Take(value);
            NewPeak(v); // no break and no release at a new peak, only the time
            if (elapsed_ >= settings_.maxTestMs) [[unlikely]]
                EndIfDue(v, value);
            return;
        }
        // Above every level that may end the test and not the last reading the time allows;
        // a NaN fails the first comparison, so it takes the slow path with those.
        if (v > endBelow_ && elapsed_ < lastFastMs_) [[likely]] {
            Take(value);
            return;
        }
        ContinueSlowly(v, value);
    }
    [[gnu::always_inline]] void Take(double value) {
        // The room was made at arming: a test ends at its maximum time.
        curve_[curveSize_++] = static_cast<float>(value);
        ++elapsed_;
        sum_ += value;
    }
    void ContinueSlowly(double v, double value);
    void NewPeak(double v) {
        peak_ = v;
        peakAt_ = elapsed_;
        const bool breakArmed = breakDrop_ > 0.0 && peak_ >= breakArm_;
        breakBelow_ = breakArmed ? peak_ * breakFactor_ : -kNoLevel;
        stopBelow_ = hasStop_ && peak_ > stop_ ? stop_ : -kNoLevel;
        endBelow_ = EndBelow();
        stopHeld_ = 0; // a new peak lies above the stop level
    }
    // The highest of the levels below which a reading goes to EndIfDue.
    double EndBelow() const { return std::max({breakBelow_, stopBelow_, -overload_}); }
    void EndIfDue(double v, double value);
    void Finish(TestEnd end, double lastValue);

    TestSettings settings_;
    State state_ = State::Idle;
    // The settings in the direction of a pull.
    double sign_ = 1.0;
    double start_ = 0.0, breakArm_ = 0.0, breakDrop_ = 0.0, stop_ = 0.0;
    double breakFactor_ = 1.0; // the reading at or below peak * it is a break
    bool hasStop_ = false;
    double overload_ = std::numeric_limits<double>::infinity(); // a reading beyond +-it is overloaded
    std::int64_t lastFastMs_ = 0; // maxTestMs - 1: the reading after it ends the test

    std::vector<float> preTrigger_; // ring of the readings before a start
    std::size_t preNext_ = 0, preCount_ = 0;

    TestResult running_; // the figures of the running test; its curve is in curve_
    // The running test's curve, room for the longest test made once at arming, so that
    // the readings never wait for memory; a finished test takes a copy of its own size.
    std::vector<float> curve_;
    std::size_t curveSize_ = 0;
    static constexpr double kNoLevel = std::numeric_limits<double>::infinity();
    double peak_ = 0.0; // in the direction of a pull
    // Derived from the peak: the reading at or below breakBelow_ is a break, one below
    // stopBelow_ a release; endBelow_ is the higher of the two (at least -overload_, so
    // that an overload the other way takes the slow path too). While a hold at the stop
    // level counts (stopHeld_ > 0) endBelow_ lets every reading through to EndIfDue, which
    // counts on or starts afresh; the readings of a running test pay nothing more.
    double breakBelow_ = -kNoLevel, stopBelow_ = -kNoLevel, endBelow_ = -kNoLevel;
    std::int64_t stopHeld_ = 0; // readings in a row past the stop level
    double sum_ = 0.0;
    std::int64_t elapsed_ = 0, peakAt_ = 0;
    int number_ = 0;
    std::vector<TestResult> finished_;
};

// The detector the processing cycle feeds; null when nobody tests. Its owner (the Tests
// window, the recorder) sets it and clears it before the detector goes away.
extern TestDetector* testDetector;

} // namespace kantrel
