/*
 * Tests of the scenario parser and loader and of the signal functions that turn a scenario into
 * values and raw counts. Parser tests feed ini text to ParseScenario, or paths to
 * LoadScenarioFile, and check the Scenario fields, the warnings, or the error text of the returned
 * ScenarioResult, which holds either a scenario or an error. The signal tests build a Scenario by
 * hand and call SignalValue, RawCountAt and ValueToRaw at fixed times or values. Fixed input files
 * come from TestDataPath; files made during a test are written to TestFolder or
 * IsolatedEnvironment::Root.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "sim/instrument_answers.h"
#include "sim/scenario.h"
#include "sim/signal.h"
#include "sim/sim_clock.h"
#include "support/test_environment.h"

namespace kantrel::sim {
namespace {

// The built-in scenario is checked against ranges rather than exact numbers for period, noise and
// key presses, so those defaults can move inside the ranges without breaking this test.
TEST(Scenario, DefaultIsAThousandNewtonSensorWithASlowNoisySine) {
    const Scenario s = DefaultScenario();
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.nominalValue, 1000.0);
    EXPECT_EQ(s.fullScale, 1000.0);
    EXPECT_EQ(s.unit, "N");
    EXPECT_EQ(s.calibration.size(), 3u);
    EXPECT_EQ(s.shape, SignalShape::Sine);
    EXPECT_GE(s.periodMs, 5000);
    EXPECT_GT(s.noise, 0.0);
    // With the default amplitude, noise must stay under one fiftieth of it so the sine stays
    // clearly visible.
    EXPECT_LT(s.noise, s.amplitude / 50);
    EXPECT_GE(s.keyPressEveryMs, 1000);
    EXPECT_LE(s.keyPressEveryMs, 10000);
    EXPECT_FALSE(s.connectionLostAtMs.has_value());
    EXPECT_TRUE(s.silentCommands.empty());
}

// The file must load with no warnings, so any key it holds that the parser does not know makes
// this test fail as well as a wrong value.
TEST(Scenario, FileWithEveryKey) {
    const ScenarioResult r = LoadScenarioFile(test::TestDataPath("sim_full.ini"));
    ASSERT_TRUE(r.scenario) << r.error;
    EXPECT_TRUE(r.warnings.empty());
    const Scenario& s = *r.scenario;
    EXPECT_EQ(s.firmware, "Tensolog 7.31 test");
    EXPECT_EQ(s.deviceError, "E12 sensor open");
    EXPECT_EQ(s.fullScale, 2000.5);
    EXPECT_EQ(s.scaleOffset, -1.25);
    EXPECT_EQ(s.deviceSerial, "D-12345");
    EXPECT_EQ(s.nominalValue, 2000.0);
    EXPECT_EQ(s.param62, -7);
    EXPECT_EQ(s.param63, 42);
    ASSERT_EQ(s.calibration.size(), 4u);
    EXPECT_EQ(s.calibration[1].input, 1000.0);
    EXPECT_EQ(s.calibration[1].output, 1010.0);
    EXPECT_EQ(s.unit, "kN");
    EXPECT_EQ(s.sensorSerial, "S-2000KN-77");
    EXPECT_EQ(s.answerDelayMs, 5);
    EXPECT_EQ(s.shape, SignalShape::Steps); // the trailing comment is not part of the value
    EXPECT_EQ(s.level, 100.0);
    EXPECT_EQ(s.amplitude, 50.0);
    EXPECT_EQ(s.periodMs, 400);
    EXPECT_EQ(s.noise, 0.5);
    EXPECT_EQ(s.seed, 99u);
    EXPECT_EQ(s.keyPressEveryMs, 0);
    // Several press times in one value come back as a list in the order written.
    EXPECT_EQ(s.keyPressAtMs, (std::vector<std::int64_t>{1000, 2500}));
    EXPECT_EQ(s.connectionLostAtMs, 9000);
    EXPECT_EQ(s.silentCommands, (std::vector<std::string>{"#Z63", "#Y00"}));
    EXPECT_EQ(s.r1Stall.atMs, 100);
    EXPECT_EQ(s.r1Stall.durationMs, 1500);
    EXPECT_EQ(s.r2Stall.atMs, 2000);
    EXPECT_EQ(s.r2Stall.durationMs, 800);
    EXPECT_EQ(s.s1Stall.atMs, 3000);
    EXPECT_EQ(s.s1Stall.durationMs, 2000);
    // This key is read as a number; the errors test shows that "yes" is refused.
    EXPECT_TRUE(s.faultyCalibration);
    EXPECT_EQ(s.r1Packets.haltAtMs, 10);
    EXPECT_EQ(s.r2Packets.haltAtMs, 20);
    EXPECT_EQ(s.s1Packets.haltAtMs, 30);
    EXPECT_EQ(s.r1Packets.longAtMs, 40);
    EXPECT_EQ(s.r2Packets.longAtMs, 50);
    EXPECT_EQ(s.r1Packets.shortAtMs, 60);
    EXPECT_EQ(s.r2Packets.shortAtMs, 70);
    EXPECT_EQ(s.r1Packets.babbleAtMs, 80);
    EXPECT_EQ(s.r2Packets.babbleAtMs, 90);
    // The file gives s1 only a halt time, so its long, short and babble events stay unset.
    EXPECT_FALSE(s.s1Packets.longAtMs || s.s1Packets.shortAtMs || s.s1Packets.babbleAtMs);
}

TEST(Scenario, UnplugAndReplugTimes) {
    struct Case {
        const char* text;
        // What GoneFromMs and BackAtMs must return for the text; kNever stands for an event that
        // does not happen.
        std::int64_t goneFrom, backAt;
    } cases[] = {
        {"", kNever, kNever},
        {"[Events]\nunplugAtMs = 8000\n", 8000, kNever},
        {"[Events]\nunplugAtMs = 8000\nreplugAtMs = 9500\n", 8000, 9500},
        // Missing from the start until it is plugged in.
        {"[Events]\nreplugAtMs = 3000\n", 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScenarioResult r = ParseScenario(c.text);
        ASSERT_TRUE(r.scenario) << r.error;
        EXPECT_TRUE(r.warnings.empty());
        // A replug with no unplug means the device is missing from time 0, so GoneFromMs is 0
        // rather than kNever.
        EXPECT_EQ(r.scenario->GoneFromMs(), c.goneFrom);
        EXPECT_EQ(r.scenario->BackAtMs(), c.backAt);
    }
}

// Only the unit is given; every other field checked must equal the built-in scenario's value.
TEST(Scenario, MissingKeysKeepTheDefaults) {
    const ScenarioResult r = ParseScenario("[Instrument]\nunit = kg\n");
    ASSERT_TRUE(r.scenario) << r.error;
    Scenario expected = DefaultScenario();
    EXPECT_EQ(r.scenario->unit, "kg");
    EXPECT_EQ(r.scenario->nominalValue, expected.nominalValue);
    EXPECT_EQ(r.scenario->shape, expected.shape);
    EXPECT_EQ(r.scenario->keyPressEveryMs, expected.keyPressEveryMs);
}

// Unknown entries do not stop loading: an unknown key is reported as "[Section] key", an unknown
// section as "[Section]" alone, and the known keys around them still apply.
TEST(Scenario, UnknownKeysAndSectionsAreWarnings) {
    const ScenarioResult r = LoadScenarioFile(test::TestDataPath("sim_unknown_keys.ini"));
    ASSERT_TRUE(r.scenario) << r.error;
    EXPECT_EQ(r.scenario->unit, "mV/V");
    EXPECT_EQ(r.scenario->shape, SignalShape::Ramp); // names of shapes ignore case
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"[Instrument] colour", "[Weather]"}));
}

// Each error starts with the section and key, then the cause, then usually the value as written.
TEST(Scenario, ErrorsNameSectionKeyAndValue) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[Instrument]\nfullScale = 1,5\n", "[Instrument] fullScale: not a number: 1,5"},
        {"[Instrument]\nparam62 = 2.5\n", "[Instrument] param62: not a number: 2.5"},
        {"[Instrument]\ncalibration = 0:0, 5\n",
         "[Instrument] calibration: expected up to five input:output pairs: 0:0, 5"},
        {"[Instrument]\ncalibration = 0:0,1:1,2:2,3:3,4:4,5:5\n",
         "[Instrument] calibration: expected up to five"},
        {"[Signal]\nshape = square\n",
         "[Signal] shape: expected constant, ramp, sine, steps, pull or file: square"},
        {"[Signal]\nperiodMs = 0\n", "[Signal] periodMs: must be above 0"},
        {"[Signal]\nshape = file\n", "[Signal] file: missing for shape=file"},
        {"[Signal]\nshape = file\nfile = /nonexistent/counts.txt\n",
         "[Signal] file: cannot read /nonexistent/counts.txt"},
        {"[Events]\nkeyPressAtMs = 10, soon\n", "[Events] keyPressAtMs: not a time: soon"},
        {"[Events]\nfaultyCalibration = yes\n", "[Events] faultyCalibration: not a number: yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScenarioResult r = ParseScenario(c.text);
        EXPECT_FALSE(r.scenario);
        // Only the start of the error is compared, so the message may carry more detail; the
        // six-pair calibration case, for example, checks only "expected up to five".
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
    }
}

// Times near the 64-bit limit overflowed when the instrument added them to its clock
// (answer delay, stall end); negative times have no meaning.
TEST(Scenario, TimesOutsideTheirRangeAreErrors) {
    // Every time key accepts 0 up to 10^12 ms inclusive; anything outside, including the 64-bit
    // extremes, is refused with this text.
    const std::string range = ": must lie between 0 and 1000000000000 ms: ";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[Instrument]\nanswerDelayMs = 9223372036854775807\n",
         "[Instrument] answerDelayMs" + range + "9223372036854775807"},
        {"[Instrument]\nanswerDelayMs = -1\n", "[Instrument] answerDelayMs" + range + "-1"},
        {"[Signal]\nperiodMs = 1000000000001\n", "[Signal] periodMs" + range + "1000000000001"},
        {"[Events]\nkeyPressEveryMs = -5\n", "[Events] keyPressEveryMs" + range + "-5"},
        {"[Events]\nkeyPressAtMs = 10, 9223372036854775807\n",
         "[Events] keyPressAtMs" + range + "9223372036854775807"},
        {"[Events]\nconnectionLostAtMs = -9223372036854775808\n",
         "[Events] connectionLostAtMs" + range + "-9223372036854775808"},
        {"[Events]\nr1StallAtMs = 100\nr1StallMs = 9223372036854775000\n",
         "[Events] r1StallMs" + range + "9223372036854775000"},
        {"[Events]\nr2StallAtMs = 9223372036854775000\nr2StallMs = 1000\n",
         "[Events] r2StallAtMs" + range + "9223372036854775000"},
        {"[Events]\ns1StallMs = 1000000000001\n", "[Events] s1StallMs" + range + "1000000000001"},
        {"[Events]\nunplugAtMs = -1\n", "[Events] unplugAtMs" + range + "-1"},
        {"[Events]\nreplugAtMs = 1000000000001\n", "[Events] replugAtMs" + range + "1000000000001"},
        {"[Events]\nunplugAtMs = 5000\nreplugAtMs = 5000\n", "[Events] replugAtMs: must lie after unplugAtMs"},
        {"[Events]\nunplugAtMs = soon\n", "[Events] unplugAtMs: not a number: soon"},
        {"[Packets]\nr2HaltAtMs = -1\n", "[Packets] r2HaltAtMs" + range + "-1"},
        {"[Packets]\nr1BabbleAtMs = 1000000000001\n", "[Packets] r1BabbleAtMs" + range + "1000000000001"},
        {"[Packets]\ns1HaltAtMs = now\n", "[Packets] s1HaltAtMs: not a number: now"},
    };
    // Unlike the previous test, the whole error must match exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScenarioResult r = ParseScenario(c.text);
        EXPECT_FALSE(r.scenario);
        EXPECT_EQ(r.error, c.error);
    }
    // Both the stall start and its length may sit at the upper bound: 10^12 + 10^12 gives an end
    // of 2 × 10^12 ms, far from 64-bit overflow.
    const ScenarioResult longest =
        ParseScenario("[Events]\nr2StallAtMs = 1000000000000\nr2StallMs = 1000000000000\n");
    ASSERT_TRUE(longest.scenario) << longest.error;
    EXPECT_EQ(longest.scenario->r2Stall.EndMs(), 2000000000000);
}

// A NaN scale reached the instrument's conversion of values into 16-bit counts.
TEST(Scenario, NumbersMustBeFinite) {
    // NaN and infinity in any spelling are refused as "not a number", and so is 1e999, which is
    // beyond the range of a double.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"[Instrument]\nfullScale = nan\n", "[Instrument] fullScale: not a number: nan"},
        {"[Instrument]\nscaleOffset = -NaN\n", "[Instrument] scaleOffset: not a number: -NaN"},
        {"[Instrument]\nnominalValue = inf\n", "[Instrument] nominalValue: not a number: inf"},
        {"[Instrument]\ncalibration = 0:0, infinity:1\n",
         "[Instrument] calibration: expected up to five input:output pairs: 0:0, infinity:1"},
        {"[Signal]\nlevel = -infinity\n", "[Signal] level: not a number: -infinity"},
        {"[Signal]\namplitude = 1e999\n", "[Signal] amplitude: not a number: 1e999"},
        {"[Signal]\nnoise = nan\n", "[Signal] noise: not a number: nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ScenarioResult r = ParseScenario(c.text);
        EXPECT_FALSE(r.scenario);
        EXPECT_EQ(r.error, c.error);
    }
}

// The byte 0xA7 ends an answer message: inside a text it cut the answer short and let
// the rest pose as another answer ("§ abcdefghi#Z16999" set the full scale to 999). The
// texts go out in the instrument's code page, where only "§" is that byte: "ç" (0xE7 there,
// though its UTF-8 "\xC3\xA7" holds the byte 0xA7) and "µ" are ordinary characters.
TEST(Scenario, TextsWithTheEndOfMessageMarkAreErrors) {
    // The expected error part, with the mark shown in UTF-8.
    const std::string mark = ": holds \"\xC2\xA7\", the end mark of an answer";
    // Each of the five text keys is tried with the mark in UTF-8 at the front of a forged answer,
    // and with a lone 0xA7 byte after a letter.
    for (const std::string key : {"firmware", "deviceError", "deviceSerial", "unit", "sensorSerial"}) {
        for (const std::string value : {"\xC2\xA7 abcdefghi#Z16999", "x\xA7"}) {
            SCOPED_TRACE(key + " = " + value);
            const ScenarioResult r = ParseScenario("[Instrument]\n" + key + " = " + value + "\n");
            EXPECT_FALSE(r.scenario);
            // The error is cut after the mark sentence, so any text that follows it is not
            // checked.
            EXPECT_EQ(r.error.substr(0, r.error.find(mark) + mark.size()), "[Instrument] " + key + mark);
        }
    }
    // Texts that hold the byte 0xA7 only inside a UTF-8 sequence that is not "§" must be accepted
    // and sent in the code page.
    struct Case {
        std::string value;
        std::string codePage; // as the instrument sends it
    } accepted[] = {{"\xC2\xB5m", "\xB5m"}, {"Fran\xC3\xA7ois", "Fran\xE7ois"}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.value);
        const ScenarioResult plain = ParseScenario("[Instrument]\nunit = " + c.value + "\n");
        ASSERT_TRUE(plain.scenario) << plain.error;
        // The scenario keeps the text in UTF-8; conversion happens only when the answer is built.
        EXPECT_EQ(plain.scenario->unit, c.value);
        const auto packets = BuildAnswerPackets("#Z10", plain.scenario->unit);
        ASSERT_FALSE(packets.empty());
        // The test takes the unit from byte 4 of the first packet of the #Z10 answer and expects
        // the single code-page bytes there.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packets[0].data()) + 4, c.codePage.size()), c.codePage);
    }
}

// What is no scenario file is refused at once with its cause, never read without end,
// waited on, or taken for the built-in scenario.
TEST(Scenario, WhatIsNoScenarioFileIsAnError) {
    // Each case is a path that must be refused before reading: a character device, a FIFO (reading
    // it would block), a folder, a binary file, an oversized file, and a scenario whose signal
    // file is a device.
    const std::string folder = test::TestFolder();
    const std::string fifo = folder + "/fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The length 9 is given because the content holds NUL bytes, which would end a plain C string
    // early; the valid section after the binary head must not rescue the file.
    test::WriteFileBytes(folder + "/binary.ini", std::string("\x7F" "ELF\x02\x01\x01\x00\x00", 9) + "[Signal]\n");
    test::WriteFileBytes(folder + "/huge.ini", "[Signal]\nlevel = 1\n");
    // Resizing makes a 17 MiB file, past the 16 MB limit, without writing its contents.
    std::filesystem::resize_file(folder + "/huge.ini", 17u * 1024 * 1024);
    // The signal file named in a scenario gets the same regular-file check as the scenario itself.
    test::WriteFileBytes(folder + "/counts.ini", "[Signal]\nshape = file\nfile = /dev/zero\n");
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/zero", "cannot read /dev/zero: it is not a regular file"},
        {fifo, "cannot read " + fifo + ": it is not a regular file"},
        {folder, "cannot read " + folder + ": it is a folder, not a file"},
        {folder + "/binary.ini", folder + "/binary.ini is not a scenario file: it holds the byte 0x7F (at offset 0)"},
        {folder + "/huge.ini", "cannot read " + folder + "/huge.ini: it is larger than 16 MB"},
        {folder + "/counts.ini", "[Signal] file: cannot read /dev/zero: it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ScenarioResult r = LoadScenarioFile(c.path);
        EXPECT_FALSE(r.scenario);
        // Prefix match, so details after the cause are not checked.
        EXPECT_EQ(r.error.substr(0, c.error.size()), c.error);
    }
}

TEST(Scenario, MissingFileIsAnError) {
    // The error must at least name the file that is missing.
    const ScenarioResult r = LoadScenarioFile(test::IsolatedEnvironment::Root() + "/absent.ini");
    EXPECT_FALSE(r.scenario);
    EXPECT_NE(r.error.find("absent.ini"), std::string::npos);
}

// A relative signal file name is resolved in the scenario file's folder, not the working
// directory.
TEST(Scenario, SignalFileIsFoundBesideTheScenario) {
    const std::string folder = test::IsolatedEnvironment::Root();
    test::WriteFileBytes(folder + "/counts.txt", "10 -20\n32767\n-32768\n");
    test::WriteFileBytes(folder + "/file.ini", "[Signal]\nshape = file\nfile = counts.txt\n");
    const ScenarioResult r = LoadScenarioFile(folder + "/file.ini");
    ASSERT_TRUE(r.scenario) << r.error;
    // Counts may be split by spaces or newlines, and both ends of the 16-bit range are accepted.
    EXPECT_EQ(r.scenario->rawCounts, (std::vector<std::int16_t>{10, -20, 32767, -32768}));
    // Played in a loop, one count per millisecond.
    EXPECT_EQ(RawCountAt(*r.scenario, 0), 10);
    // Four counts loop, so time 5 takes index 5 mod 4 = 1, which is -20.
    EXPECT_EQ(RawCountAt(*r.scenario, 5), -20);

    // 40000 is above the 16-bit maximum of 32767, so rewriting the counts file makes the same
    // scenario fail to load.
    test::WriteFileBytes(folder + "/counts.txt", "1 2 40000\n");
    const ScenarioResult bad = LoadScenarioFile(folder + "/file.ini");
    EXPECT_NE(bad.error.find("not a raw count"), std::string::npos) << bad.error;
}

// With level 100, amplitude 40 and period 1000: ramp goes from level to level + amplitude over
// each period (500 gives 120; 1250 is 250 into the next period, giving 110); sine peaks at 140 a
// quarter period in and bottoms at 60 at three quarters; steps hold the level for the first half
// and level + amplitude for the second.
TEST(Signal, ShapesOverOnePeriod) {
    Scenario s;
    s.level = 100;
    s.amplitude = 40;
    s.periodMs = 1000;
    struct Case {
        SignalShape shape;
        std::int64_t t;
        double value;
    } cases[] = {
        {SignalShape::Constant, 0, 100}, {SignalShape::Constant, 777, 100}, {SignalShape::Ramp, 0, 100},
        {SignalShape::Ramp, 500, 120},   {SignalShape::Ramp, 1250, 110},    {SignalShape::Sine, 250, 140},
        {SignalShape::Sine, 750, 60},    {SignalShape::Steps, 499, 100},    {SignalShape::Steps, 500, 140},
        // A pull rises over 600 ms to just below level + amplitude, drops at once, rests.
        {SignalShape::Pull, 0, 100},     {SignalShape::Pull, 300, 120},     {SignalShape::Pull, 599, 100 + 40 * 599 / 600.0},
        {SignalShape::Pull, 600, 100},   {SignalShape::Pull, 999, 100},     {SignalShape::Pull, 1300, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.shape)) + " at " + std::to_string(c.t));
        s.shape = c.shape;
        EXPECT_NEAR(SignalValue(s, c.t), c.value, 1e-9);
    }
}

// Noise of 2 around level 10 must stay in [8, 12), repeat exactly for the same time, and come
// within 0.5 of each bound over 5000 ms.
TEST(Signal, NoiseStaysWithinItsAmplitudeAndRepeats) {
    Scenario s;
    s.level = 10;
    s.noise = 2;
    double lo = 1e9, hi = -1e9;
    for (std::int64_t t = 0; t < 5000; ++t) {
        const double v = SignalValue(s, t);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // Noise depends only on the time, so two calls at one time must agree.
        ASSERT_EQ(v, SignalValue(s, t)); // the same at every call
    }
    EXPECT_GE(lo, 8.0);
    EXPECT_LT(hi, 12.0);
    EXPECT_LT(lo, 8.5); // and it does move
    EXPECT_GT(hi, 11.5);
}

// A value equal to the full scale maps to 23542 counts; the cases fit (value + offset) × 23542 /
// fullScale rounded to nearest, for example (500 + 5) × 23.542 = 11888.7, giving 11889; 5000 is
// clamped to 32767 and -5000 to -32768.
TEST(Signal, RawCountsFollowTheInstrumentsScaling) {
    Scenario s;
    s.fullScale = 1000;
    struct Case {
        double value, offset;
        std::int16_t raw;
    } cases[] = {{0, 0, 0},       {1000, 0, 23542}, {-1000, 0, -23542},
                 {500, 5, 11889}, {5000, 0, 32767}, {-5000, 0, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        s.scaleOffset = c.offset;
        EXPECT_EQ(ValueToRaw(s, c.value), c.raw);
    }
    s.fullScale = 0;
    // A zero full scale yields 0 counts instead of dividing by zero.
    EXPECT_EQ(ValueToRaw(s, 10), 0);
}

// A count that is no number at all was cast to 16 bits (undefined; the sanitizer
// build stops on it).
TEST(Signal, RawCountOfAScaleThatIsNoNumberIsZero) {
    // NaN in the full scale, the offset or both must give a raw count of 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double fullScale, offset;
    } cases[] = {{nan, 0}, {1000, nan}, {nan, nan}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fullScale << " " << c.offset);
        Scenario s;
        s.fullScale = c.fullScale;
        s.scaleOffset = c.offset;
        EXPECT_EQ(ValueToRaw(s, 10), 0);
    }
}

} // namespace
} // namespace kantrel::sim
