#pragma once

// A data line of a recording as the JSON object that goes to the broker: the recorder's
// jsonl data set object (record/output_format.h) plus a unique "id":
//
//   {"type":"dataset","number":17,"timestamp":"2025-12-09T12:00:00.001+01:00","value":255.0,
//    "min":254.9,"max":255.1,"min_avr":255.0,"max_avr":255.0,"unit":"N",
//    "id":"D731-0001/9f3c2a71d04be865/17","run":"9f3c2a71d04be865","part":"P-17",
//    "station":"bench-3","operator":"anna"}
//
// The time stamp is the instant the recording kept when the data set was measured, with
// the offset from UTC then in force (recording_file.h); only a line of an older version,
// which has none, gets it from its date and time texts.
//
// The id is the device serial (as its topic level, mqtt_topic.h), the run id made when
// the recording was created (recording_state.h) and the data line's number: a data set
// sent twice (after a broker restart or a crash) has the same id both times, so a consumer
// can drop the repeat, and two benches never share an id. "run" repeats the run id, so that a
// database can select a run without taking the id apart. "part", "station" and "operator"
// are the recording's trace (recording_state.h), null where it names none (a recording of
// an older version keeps none). The recording holds no limits
// and no overload mark, so "verdict" and "overload" are not part of the published object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recording/recording_state.h"

namespace kantrel {

class RegionalSettings;
class TMeasData;

// The unit of a recording's header line ("... TAB [Value] = N TAB ..."); empty when the
// header has none.
std::string RecordingUnit(std::string_view header);

// "<serial as a topic level>/<run id>"; the line number follows behind a '/'.
std::string DataSetIdPrefix(std::string_view serial, std::string_view runId);
// The run id of such a prefix.
std::string_view RunIdOfIdPrefix(std::string_view idPrefix);

// The live values the window shows at its 10 Hz refresh (mean, the peaks and the lowest
// and highest mean since the last clear), for `<prefix>/<serial>/live`:
//   {"type":"live","timestamp":"...","value":255.0,"min":...,"max":...,"min_avr":...,
//    "max_avr":...,"unit":"N"}
std::string LiveValuesMessage(const TMeasData& store, std::string_view unit,
                              std::string_view decimalSeparator);

class DataSetMessageBuilder {
public:
    // regional: reads the date and time texts of an older line back (null: the process's ports).
    DataSetMessageBuilder(std::string unit, std::string decimalSeparator, const RegionalSettings* regional,
                          const RecordingTrace& trace = {});

    // The object for data line number `lineNumber` (`line` without its line end); nullopt
    // when the line is no data line.
    std::optional<std::string> Build(std::string_view line, std::string_view idPrefix,
                                     std::int64_t lineNumber);

private:
    void AppendTimestamp(std::string& json, std::string_view instant, std::string_view date,
                         std::string_view time, std::string_view ms);
    void AppendRebuiltTimestamp(std::string& json, std::string_view date, std::string_view time,
                                std::string_view ms);
    const std::string& IdJsonStart(std::string_view idPrefix);

    std::string unitJson_;
    std::string decimalSeparator_;
    const RegionalSettings* regional_;
    std::string lastDate_, lastTime_;
    std::string secondText_; // the ISO text of that second; empty when it cannot be read
    std::string idPrefix_, idJsonStart_;
    std::string runJson_;   // ,"run":"<run id>" of idPrefix_
    std::string traceJson_; // ,"part":...,"station":...,"operator":...
};

} // namespace kantrel
