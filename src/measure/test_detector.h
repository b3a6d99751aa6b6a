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
#include "measure/test_evaluation_types.h"
#include "settings/test_setup.h"

namespace kantrel {

enum class TestDirection { Up, Down };

// Bounds that keep a test's curve in memory: a test ends at the maximum test time.
inline constexpr std::int64_t kMaxTestMsLimit = 600000; // 10 minutes of 1 ms readings
inline constexpr std::int64_t kMaxPreTriggerMs = 10000;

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

enum class TestEnd { Break, StopLevel, MaxTime, ByHand };
// "break", "stop level", "max time", "by hand".
std::string_view TestEndText(TestEnd end);

struct TestResult {
    int number = 0;     // 1, 2, ... since arming
    double start = 0.0; // date-time of the first reading past the start level
    double peak = 0.0;  // the highest reading (the lowest for compression)
    std::int64_t timeToPeakMs = 0;
    std::optional<double> breakValue; // the reading at which the break was detected
    std::optional<double> drop;       // peak minus break value, in percent of the peak
    std::int64_t durationMs = 0;      // from the start reading to the reading that ended it
    double mean = 0.0;                // over the readings from start to end
    std::optional<Verdict> verdict;   // none without limits
    TestEnd end = TestEnd::ByHand;
    // Every reading at 1 ms: preTriggerPoints readings before the start, then the test
    // from the start reading to the one that ended it.
    std::vector<float> curve;
    std::int64_t preTriggerPoints = 0;
    // The part under test, as the user named it (empty: not named).
    std::string part;
    // Figures over the evaluation window, made when the test finished.
    TestEvaluation evaluation;
};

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
    // Ends a running test by hand (its result is kept) and disarms.
    void Stop();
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
        if (state_ == State::Ready && v > start_) {
            Begin(v, value, time);
            return;
        }
        KeepPreTrigger(static_cast<float>(value));
        if (v <= start_)
            state_ = State::Ready;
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
    void Begin(double v, double value, double time);
    [[gnu::always_inline]] void Continue(double v, double value) {
        // The room was made at arming: a test ends at its maximum time.
        curve_[curveSize_++] = static_cast<float>(value);
        ++elapsed_;
        sum_ += value;
        if (v > peak_)
            NewPeak(v);
        // One comparison per reading for the break and the stop level together.
        if (v <= endBelow_ || elapsed_ >= settings_.maxTestMs)
            EndIfDue(v, value);
    }
    void NewPeak(double v) {
        peak_ = v;
        peakAt_ = elapsed_;
        const bool breakArmed = breakDrop_ > 0.0 && peak_ >= breakArm_;
        breakBelow_ = breakArmed ? peak_ * (1.0 - breakDrop_) : -kNoLevel;
        stopBelow_ = hasStop_ && peak_ > stop_ ? stop_ : -kNoLevel;
        endBelow_ = std::max(breakBelow_, stopBelow_);
        stopHeld_ = 0; // a new peak lies above the stop level
    }
    void EndIfDue(double v, double value);
    void Finish(TestEnd end, double lastValue);

    TestSettings settings_;
    State state_ = State::Idle;
    // The settings in the direction of a pull.
    double sign_ = 1.0;
    double start_ = 0.0, breakArm_ = 0.0, breakDrop_ = 0.0, stop_ = 0.0;
    bool hasStop_ = false;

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
    // stopBelow_ a release; endBelow_ is the higher of the two. While a hold at the stop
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
