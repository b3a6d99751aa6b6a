/*
 * Builds the run's JSON lines and its CSV comment block from RunInfo and RunSummary. Shared
 * helpers turn non-finite numbers and empty or unknown text into null, and give the trace and
 * moment fields to both the run line and the summary. FormatRunLine nulls the instrument's fields
 * until the instrument is identified. FormatSummaryObject appends its optional groups in a fixed
 * order.
 */
#include "record/run_report.h"

#include <cmath>
#include <csignal>
#include <fmt/format.h>

#include "measure/test_evaluation.h"
#include "record/exit_code.h"
#include "record/output_format.h"

namespace kantrel::record {

namespace {

std::string Number(double value) {
    // JSON has no NaN or infinity, so those values become null.
    return std::isfinite(value) ? fmt::format("{}", value) : std::string("null");
}

std::string Optional(const std::optional<double>& value) {
    return value ? Number(*value) : std::string("null");
}

std::string TextOrNull(bool known, const std::string& text) {
    // Empty text is null even when known, so an empty device error or DUT serial reads as null.
    return known && !text.empty() ? JsonString(text) : std::string("null");
}

const char* ModeName(RecordMode mode) {
    switch (mode) {
    case RecordMode::Auto:
        return "auto";
    case RecordMode::Key:
        return "key";
    case RecordMode::Test:
        return "test";
    case RecordMode::Single:
        // Single breaks out instead of returning, so that any unlisted enum value also falls back
        // to "single".
        break;
    }
    return "single";
}

// "dut_serial":…,"station":…,"operator":… (null where not known).
std::string TraceFields(const std::string& dutSerial, const std::string& station,
                        const std::string& operatorName) {
    return fmt::format("\"dut_serial\":{},\"station\":{},\"operator\":{}", TextOrNull(true, dutSerial),
                       TextOrNull(true, station), TextOrNull(true, operatorName));
}

std::string LimitText(const std::optional<double>& limit) {
    return limit ? fmt::format("{}", *limit) : std::string();
}

// "n":…,"mean":…,"sd":…,"min":…,"max":…,"range":… (null where there is nothing to say).
std::string MomentFields(const Statistics& t) {
    // With n of 0, mean, min, max and range are null; sd is null whenever stdDev is empty,
    // independently of n.
    const bool any = t.n > 0;
    return fmt::format("\"n\":{},\"mean\":{},\"sd\":{},\"min\":{},\"max\":{},\"range\":{}", t.n,
                       any ? Number(t.mean) : "null", Optional(t.stdDev), any ? Number(t.min) : "null",
                       any ? Number(t.max) : "null", any ? Number(t.range) : "null");
}

} // namespace

std::string FormatRunLine(const RunInfo& r) {
    std::string calibration = "[";
    for (const auto& [input, output] : r.calibration)
        calibration += (calibration.size() > 1 ? ",[" : "[") + Number(input) + "," + Number(output) + "]";
    calibration += "]";
    // The limits are an object only when either bound is set; a missing bound is null inside it.
    const std::string limits = r.limits.Any() ? fmt::format("{{\"low\":{},\"high\":{}}}",
                                                            Optional(r.limits.low), Optional(r.limits.high))
                                              : std::string("null");
    // The doubled braces are literal JSON braces. Nominal value and calibration are nulled along
    // with the texts when not identified, and the trace fields close the object before the line
    // end.
    return fmt::format(
        "{{\"type\":\"run\",\"program\":\"kantrel731-record\",\"version\":\"{}\","
        "\"device_serial\":{},\"sensor_serial\":{},\"firmware\":{},\"device_error\":{},"
        "\"nominal_value\":{},\"unit\":{},\"calibration\":{},\"averaging_ms\":{},"
        "\"mode\":\"{}\",\"limits\":{},\"start\":{},{}}}\n",
        KANTREL_VERSION, TextOrNull(r.identified, r.deviceSerial), TextOrNull(r.identified, r.sensorSerial),
        TextOrNull(r.identified, r.firmware), TextOrNull(r.identified, r.deviceError),
        r.identified ? Number(r.nominalValue) : std::string("null"), TextOrNull(r.identified, r.unit),
        r.identified ? calibration : std::string("null"), r.averagingMs, ModeName(r.mode), limits,
        TextOrNull(true, r.start), TraceFields(r.dutSerial, r.station, r.operatorName));
}

std::string FormatCsvComments(const RunInfo& r) {
    std::string calibration;
    for (const auto& [input, output] : r.calibration)
        calibration += fmt::format("{}{}:{}", calibration.empty() ? "" : " ", input, output);
    // Unlike the JSON line, text fields are written whatever identified says, and only
    // nominal_value is blanked. Limits read low:high with an empty side for a missing bound, such
    // as "250:".
    const std::pair<const char*, std::string> fields[] = {
        {"program", "kantrel731-record"},
        {"version", KANTREL_VERSION},
        {"device_serial", r.deviceSerial},
        {"sensor_serial", r.sensorSerial},
        {"firmware", r.firmware},
        {"device_error", r.deviceError},
        {"nominal_value", r.identified ? fmt::format("{}", r.nominalValue) : std::string()},
        {"unit", r.unit},
        {"calibration", calibration},
        {"averaging_ms", std::to_string(r.averagingMs)},
        {"mode", ModeName(r.mode)},
        {"limits", r.limits.Any() ? LimitText(r.limits.low) + ":" + LimitText(r.limits.high) : std::string()},
        {"start", r.start},
        {"dut_serial", r.dutSerial},
        {"station", r.station},
        {"operator", r.operatorName},
    };
    std::string text;
    for (const auto& [key, value] : fields) {
        // A line end inside a value would end the comment and start a data line.
        std::string oneLine = value;
        for (char& c : oneLine)
            if (c == '\r' || c == '\n')
                c = ' ';
        // A value with a line break, such as "a\nb", becomes "a b" on its CR LF comment line.
        text += fmt::format("# {}: {}\r\n", key, oneLine);
    }
    return text;
}

std::string FormatSummaryObject(const RunSummary& s) {
    std::string text = fmt::format("{{\"type\":\"summary\",{},\"invalid\":{},\"overload\":{}",
                                   MomentFields(s.statistics), s.statistics.invalid, s.overloaded);
    // The capability of the figure the limits judge.
    const Statistics& t = s.limitsFigure ? s.limitsFigure->statistics : s.statistics;
    if (s.limits.Any()) {
        text += fmt::format(",\"low_limit\":{},\"high_limit\":{},\"pass\":{},\"low\":{},\"high\":{},"
                            "\"overload_verdicts\":{},\"cp\":{},\"cpk\":{}",
                            Optional(s.limits.low), Optional(s.limits.high), s.verdicts.pass, s.verdicts.low,
                            s.verdicts.high, s.verdicts.overload, Optional(t.cp), Optional(t.cpk));
    }
    // stopped_by is null when StopSignalName gives an empty name; exit_code is written as the
    // summary holds it.
    const std::string signal = StopSignalName(s.stopSignal);
    text += fmt::format(",\"stopped_by\":{},\"exit_code\":{},{}",
                        signal.empty() ? std::string("null") : JsonString(signal), s.exitCode,
                        TraceFields(s.dutSerial, s.station, s.operatorName));
    if (s.limitsFigure)
        text += fmt::format(",\"limits_on\":{},\"limits_on_statistics\":{{{},\"none\":{}}}",
                            JsonString(LimitsOnText(s.limitsFigure->on)),
                            MomentFields(s.limitsFigure->statistics), s.limitsFigure->missing);
    // cut and then mqtt are added only when present, after the limits-figure group, so their order
    // in the object is fixed.
    if (s.cutTests)
        text += fmt::format(",\"cut\":{}", *s.cutTests);
    // Inside mqtt, stored is null when no confirmed count is known.
    if (s.mqtt)
        text += fmt::format(",\"mqtt\":{{\"published\":{},\"waiting\":{},\"rejected\":{},\"not_recorded\":{},"
                            "\"refused\":{},\"stored\":{}}}",
                            s.mqtt->published, s.mqtt->waiting, s.mqtt->rejected, s.mqtt->notRecorded,
                            s.mqtt->refused, s.mqtt->stored ? std::to_string(*s.mqtt->stored) : "null");
    // The object is closed without a line end, which is left to the caller.
    return text + '}';
}

} // namespace kantrel::record
