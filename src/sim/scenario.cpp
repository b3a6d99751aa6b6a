/*
 * Turns a scenario INI text into a Scenario. ParseScenario starts from DefaultScenario() and lets
 * four section readers overwrite only the keys that are present. The readers share one Reader,
 * which strips a trailing " ; comment", parses numbers strictly, checks that times lie in
 * 0..kLatestMs and keeps the first failure in the result's error. When no error was recorded,
 * sections and keys that Known() does not list come back as warnings beside the scenario.
 * LoadScenarioFile reads a file up to a size limit and refuses it if it holds a control byte. It
 * then parses it with the file's folder as the base for a relative signal file.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <sstream>
#include <string>
#include <type_traits>

#include "core/file_paths.h"
#include "core/regular_file_read.h"
#include "core/text_encoding.h"
#include "settings/ini_file.h"
#include "sim/sim_clock.h"

namespace kantrel::sim {

namespace {

// Section names shared by the readers and by Known(), so the keys that are read and the keys that
// are warned about name their sections the same way.
constexpr std::string_view kInstrument = "Instrument";
constexpr std::string_view kSignal = "Signal";
constexpr std::string_view kEvents = "Events";
constexpr std::string_view kPackets = "Packets";

// Every time of a scenario lies in 0 .. kLatestMs (about 31 years): the instrument adds
// times to its clock and to each other, which must never overflow.
constexpr std::int64_t kLatestMs = 1'000'000'000'000;
// Ends an answer message; a text that held it would end its answer early. The texts go
// out in the instrument's code page, where it is the byte of "\xC2\xA7".
constexpr char kEndOfMessage = '\xA7';
constexpr std::string_view kHoldsEndOfMessage =
    "holds \"\xC2\xA7\", the end mark of an answer (0xA7 in the instrument's code page), "
    "which an instrument text never holds: ";
// Far more than any scenario holds; a scenario file or a file of raw counts beyond these
// is refused rather than read into memory.
constexpr std::size_t kMaxScenarioBytes = 16 * 1024 * 1024;
// Passed to ReadRegularFile as the most bytes it accepts for the signal file of shape=file.
constexpr std::size_t kMaxRawCountBytes = 64 * 1024 * 1024;

using KnownKeys = ScenarioSection;
// Each section with the keys that the readers below read; ScenarioSections() exposes the same
// list. A key read by a reader but missing here would be read and also reported as unknown. The
// function-local static is built once, on the first call.
const std::vector<KnownKeys>& Known() {
    static const std::vector<KnownKeys> known = {
        {kInstrument,
         {"present", "firmware", "deviceError", "fullScale", "scaleOffset", "deviceSerial", "nominalValue",
          "param62", "param63", "calibration", "unit", "sensorSerial", "answerDelayMs"}},
        {kSignal, {"shape", "level", "amplitude", "periodMs", "noise", "seed", "file"}},
        {kEvents,
         {"keyPressEveryMs", "keyPressAtMs", "connectionLostAtMs", "silentCommands", "r1StallAtMs",
          "r1StallMs", "r2StallAtMs", "r2StallMs", "s1StallAtMs", "s1StallMs", "faultyCalibration", "unplugAtMs", "replugAtMs"}},
        {kPackets,
         {"r1HaltAtMs", "r2HaltAtMs", "s1HaltAtMs", "r1LongAtMs", "r2LongAtMs", "r1ShortAtMs", "r2ShortAtMs",
          "r1BabbleAtMs", "r2BabbleAtMs"}},
    };
    return known;
}

// Names each key that the scenario format does not know, as "[Section] key".
std::vector<std::string> UnknownKeys(std::string_view text) {
    std::vector<std::string> unknown;
    // Stays null inside an unknown section, so that section's keys are not reported one by one:
    // its header already was.
    const KnownKeys* section = nullptr;
    std::string currentSection;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = TrimBlanks(raw);
        // Blank lines and lines starting with ';' are comments.
        if (line.empty() || line[0] == ';')
            continue;
        // A header needs both brackets after trimming. For example, "[signal]" gives "signal",
        // which matches "Signal" because case is ignored.
        if (line.front() == '[' && line.back() == ']') {
            currentSection = std::string(line.substr(1, line.size() - 2));
            const auto& known = Known();
            const auto it = std::find_if(known.begin(), known.end(), [&](const KnownKeys& k) {
                return EqualsIgnoreCase(k.section, currentSection);
            });
            section = it == known.end() ? nullptr : &*it;
            if (section == nullptr)
                unknown.push_back("[" + currentSection + "]");
            continue;
        }
        const auto equals = line.find('=');
        // Lines without '=' give no warning. Neither do keys before any section or under an
        // unknown one.
        if (section == nullptr || equals == std::string_view::npos)
            continue;
        const std::string_view key = TrimBlanks(line.substr(0, equals));
        // Example: under [Signal], "shap = sine" adds the warning "[Signal] shap".
        if (std::none_of(section->keys.begin(), section->keys.end(),
                         [&](std::string_view k) { return EqualsIgnoreCase(k, key); }))
            unknown.push_back("[" + currentSection + "] " + std::string(key));
    }
    return unknown;
}

// Reads typed values for the section readers and funnels every problem into one shared error
// string. Only the first failure is kept, so the message names the earliest bad key in reading
// order. It holds references to the IniFile and to the error string, so both must outlive it.
class Reader {
public:
    Reader(const IniFile& ini, std::string& error) : ini_(ini), error_(error) {}

    // The value without a trailing " ; comment"; nullopt when the key is missing.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const {
        auto value = ini_.Read(section, key);
        if (!value)
            return std::nullopt;
        // Only a ';' preceded by a blank or a tab starts a comment, so "a;b" stays whole while "a
        // ; b" becomes "a". The search goes on past each ';' that does not qualify.
        for (std::size_t at = value->find(';'); at != std::string::npos; at = value->find(';', at + 1)) {
            if (at > 0 && ((*value)[at - 1] == ' ' || (*value)[at - 1] == '\t')) {
                value->erase(at);
                break;
            }
        }
        // Trimming after the cut also removes the blank in front of the ';'.
        return std::string(TrimBlanks(*value));
    }

    void Text(std::string_view section, std::string_view key, std::string& out) const {
        if (auto v = Value(section, key))
            out = *v;
    }

    // A text the instrument sends in an answer.
    void AnswerText(std::string_view section, std::string_view key, std::string& out) {
        const auto v = Value(section, key);
        if (!v)
            return;
        // The text is tested after conversion to Windows-1252, the form in which it leaves the
        // instrument. On failure, out keeps its previous value.
        if (Utf8ToWindows1252(*v).find(kEndOfMessage) != std::string::npos) {
            Fail(section, key, std::string(kHoldsEndOfMessage) + *v);
            return;
        }
        out = *v;
    }

    template <typename Number> void Read(std::string_view section, std::string_view key, Number& out) {
        const auto v = Value(section, key);
        // Once an error is recorded, later numbers keep their defaults; ParseScenario then returns
        // no scenario at all.
        if (!v || !error_.empty())
            return;
        // A value that does not parse records an error and leaves out unchanged.
        if (const auto n = ParseNumber<Number>(*v)) {
            out = *n;
        } else {
            Fail(section, key, "not a number: " + *v);
        }
    }

    // Starts from the current value, so a missing key keeps it. A parsed value outside
    // 0..kLatestMs records an error and is not stored; for example, "-5" parses, fails CheckTime,
    // and out keeps its default.
    void Time(std::string_view section, std::string_view key, std::int64_t& out) {
        std::int64_t time = out;
        Read(section, key, time);
        if (CheckTime(section, key, time))
            out = time;
    }

    bool CheckTime(std::string_view section, std::string_view key, std::int64_t time) {
        if (time >= 0 && time <= kLatestMs)
            return true;
        Fail(section, key,
             "must lie between 0 and " + std::to_string(kLatestMs) + " ms: " + std::to_string(time));
        return false;
    }

    // Any nonzero integer means true. Words such as "yes" are no number and record an error.
    void Flag(std::string_view section, std::string_view key, bool& out) {
        int value = out ? 1 : 0;
        Read(section, key, value);
        out = value != 0;
    }

    // Later failures are dropped, so the message points to the first bad key.
    void Fail(std::string_view section, std::string_view key, const std::string& why) {
        if (error_.empty())
            error_ = "[" + std::string(section) + "] " + std::string(key) + ": " + why;
    }

    // std::from_chars rejects a leading '+' and surrounding blanks, so these are removed first.
    // The whole text must be consumed, so "12abc" fails, as does "1e" for a double. An integer
    // outside the type's range, such as 40000 for int16_t, gives an error code. Empty text fails.
    template <typename Number> static std::optional<Number> ParseNumber(std::string_view text) {
        text = TrimBlanks(text);
        if (!text.empty() && text[0] == '+')
            text.remove_prefix(1);
        Number value{};
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
            return std::nullopt;
        // "nan" and "inf" are no measured quantities.
        if constexpr (std::is_floating_point_v<Number>) {
            if (!std::isfinite(value))
                return std::nullopt;
        }
        return value;
    }

private:
    const IniFile& ini_;
    std::string& error_;
};

// Splits on commas, trims each item and drops empty ones, so "a,, b," gives "a" and "b", and a
// blank text gives no items. The views point into text, which must outlive them.
std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = TrimBlanks(text.substr(0, comma));
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// Each item must be "input:output" with both sides finite numbers. One malformed item, or more
// than five items, rejects the whole list. An empty value yields an empty list, which is accepted.
// Example: "0:0, 500:498.5" gives two points.
std::optional<std::vector<CalibrationPoint>> ParseCalibration(std::string_view text) {
    std::vector<CalibrationPoint> points;
    for (std::string_view item : SplitList(text)) {
        const auto colon = item.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const auto input = Reader::ParseNumber<double>(item.substr(0, colon));
        const auto output = Reader::ParseNumber<double>(item.substr(colon + 1));
        if (!input || !output)
            return std::nullopt;
        points.push_back({*input, *output});
    }
    if (points.size() > 5)
        return std::nullopt;
    return points;
}

// Names match ignoring case, so "Sine" is accepted; any other text gives nullopt.
std::optional<SignalShape> ParseShape(std::string_view text) {
    static const std::pair<std::string_view, SignalShape> kShapes[] = {
        {"constant", SignalShape::Constant}, {"ramp", SignalShape::Ramp}, {"sine", SignalShape::Sine},
        {"steps", SignalShape::Steps},       {"pull", SignalShape::Pull},  {"file", SignalShape::File},
    };
    for (const auto& [name, shape] : kShapes)
        if (EqualsIgnoreCase(name, text))
            return shape;
    return std::nullopt;
}

// The first control character that no text file holds (NUL and the like; TAB, CR and LF
// are text), or nullopt. A file in UTF-16 (after its byte-order mark) is text as well.
std::optional<std::size_t> BinaryByte(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return std::nullopt;
    // Bytes from 0x80 up pass, so text in UTF-8 or in a single-byte code page is accepted.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            return i;
    }
    return std::nullopt;
}

// An empty file name, a name starting with '/' or an empty folder returns the name as given.
// Otherwise the name is taken relative to folder: "sc" and "counts.txt" give "sc/counts.txt".
std::string JoinPath(const std::string& folder, const std::string& file) {
    if (file.empty() || file.front() == '/' || folder.empty())
        return file;
    return folder + "/" + file;
}

// Raw counts separated by blanks or line ends.
std::optional<std::vector<std::int16_t>> LoadRawCounts(const std::string& path, std::string& why) {
    // Every token between blanks must be a whole number in -32768..32767, with an optional '+'.
    // The first bad token, cut to 40 characters, goes into the message. A file with no tokens
    // fails as well, so a parsed scenario with shape=file has at least one count.
    const RegularFileBytes file = ReadRegularFile(path, kMaxRawCountBytes);
    if (file.status != RegularFileBytes::Status::Ok) {
        why = "cannot read " + path + (file.cause.empty() ? std::string() : ": " + file.cause);
        return std::nullopt;
    }
    std::vector<std::int16_t> counts;
    std::string_view rest = file.bytes;
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    while (true) {
        const auto start = rest.find_first_not_of(kBlanks);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // At the end of the file find_first_of gives npos, and substr then takes the rest.
        const std::string_view token = rest.substr(0, rest.find_first_of(kBlanks));
        rest.remove_prefix(token.size());
        const auto value = Reader::ParseNumber<std::int16_t>(token);
        if (!value) {
            why = "not a raw count in " + path + ": " + std::string(token.substr(0, 40));
            return std::nullopt;
        }
        counts.push_back(*value);
    }
    if (counts.empty()) {
        why = "no raw counts in " + path;
        return std::nullopt;
    }
    return counts;
}

void ReadInstrument(Reader& r, Scenario& s) {
    r.Flag(kInstrument, "present", s.present);
    r.AnswerText(kInstrument, "firmware", s.firmware);
    r.AnswerText(kInstrument, "deviceError", s.deviceError);
    r.Read(kInstrument, "fullScale", s.fullScale);
    r.Read(kInstrument, "scaleOffset", s.scaleOffset);
    r.AnswerText(kInstrument, "deviceSerial", s.deviceSerial);
    r.Read(kInstrument, "nominalValue", s.nominalValue);
    r.Read(kInstrument, "param62", s.param62);
    r.Read(kInstrument, "param63", s.param63);
    // A present calibration key replaces the whole default list, even with an empty one.
    if (const auto v = r.Value(kInstrument, "calibration")) {
        if (const auto points = ParseCalibration(*v)) {
            s.calibration = *points;
        } else {
            r.Fail(kInstrument, "calibration", "expected up to five input:output pairs: " + *v);
        }
    }
    r.AnswerText(kInstrument, "unit", s.unit);
    r.AnswerText(kInstrument, "sensorSerial", s.sensorSerial);
    r.Time(kInstrument, "answerDelayMs", s.answerDelayMs);
}

void ReadSignal(Reader& r, Scenario& s, const std::string& baseFolder) {
    if (const auto v = r.Value(kSignal, "shape")) {
        if (const auto shape = ParseShape(*v)) {
            s.shape = *shape;
        } else {
            r.Fail(kSignal, "shape", "expected constant, ramp, sine, steps, pull or file: " + *v);
        }
    }
    r.Read(kSignal, "level", s.level);
    r.Read(kSignal, "amplitude", s.amplitude);
    r.Time(kSignal, "periodMs", s.periodMs);
    // Checked after reading, so a missing key keeps 20000 from DefaultScenario. A value of 0
    // passes Time's range check but is refused here.
    if (s.periodMs <= 0)
        r.Fail(kSignal, "periodMs", "must be above 0");
    r.Read(kSignal, "noise", s.noise);
    r.Read(kSignal, "seed", s.seed);
    // The file key is read only for shape=file; for other shapes it is ignored.
    if (s.shape != SignalShape::File)
        return;
    const auto file = r.Value(kSignal, "file");
    if (!file) {
        r.Fail(kSignal, "file", "missing for shape=file");
        return;
    }
    std::string why;
    // A relative path is joined to baseFolder, which is the folder of the scenario file when it is
    // loaded from disk.
    if (auto counts = LoadRawCounts(JoinPath(baseFolder, *file), why)) {
        s.rawCounts = std::move(*counts);
    } else {
        r.Fail(kSignal, "file", why);
    }
}

void ReadEvents(Reader& r, Scenario& s) {
    r.Time(kEvents, "keyPressEveryMs", s.keyPressEveryMs);
    // A present key replaces the list, and an empty value clears it. Each item is checked on its
    // own and a bad one records an error.
    if (const auto v = r.Value(kEvents, "keyPressAtMs")) {
        s.keyPressAtMs.clear();
        for (std::string_view item : SplitList(*v)) {
            if (const auto t = Reader::ParseNumber<std::int64_t>(item)) {
                if (r.CheckTime(kEvents, "keyPressAtMs", *t))
                    s.keyPressAtMs.push_back(*t);
            } else {
                r.Fail(kEvents, "keyPressAtMs", "not a time: " + std::string(item));
            }
        }
    }
    // A present key sets the optional; a missing one leaves it nullopt, which means never.
    if (r.Value(kEvents, "connectionLostAtMs")) {
        std::int64_t at = 0;
        r.Time(kEvents, "connectionLostAtMs", at);
        s.connectionLostAtMs = at;
    }
    // Items are stored as written, after trimming. HandleCommand compares them with the first four
    // characters of a command, with case.
    if (const auto v = r.Value(kEvents, "silentCommands")) {
        s.silentCommands.clear();
        for (std::string_view item : SplitList(*v))
            s.silentCommands.emplace_back(item);
    }
    r.Time(kEvents, "r1StallAtMs", s.r1Stall.atMs);
    r.Time(kEvents, "r1StallMs", s.r1Stall.durationMs);
    r.Time(kEvents, "r2StallAtMs", s.r2Stall.atMs);
    r.Time(kEvents, "r2StallMs", s.r2Stall.durationMs);
    r.Time(kEvents, "s1StallAtMs", s.s1Stall.atMs);
    r.Time(kEvents, "s1StallMs", s.s1Stall.durationMs);
    r.Flag(kEvents, "faultyCalibration", s.faultyCalibration);
    // Same rule as connectionLostAtMs: presence sets the optional, absence means never.
    for (auto [key, field] : {std::pair{"unplugAtMs", &s.unplugAtMs}, std::pair{"replugAtMs", &s.replugAtMs}}) {
        if (r.Value(kEvents, key)) {
            std::int64_t at = 0;
            r.Time(kEvents, key, at);
            *field = at;
        }
    }
    // Only when both are given must the replug come strictly later. A replug alone means the
    // instrument is missing from the start until then (see GoneFromMs).
    if (s.unplugAtMs && s.replugAtMs && *s.replugAtMs <= *s.unplugAtMs)
        r.Fail(kEvents, "replugAtMs", "must lie after unplugAtMs");
}

} // namespace

const std::vector<ScenarioSection>& ScenarioSections() {
    return Known();
}

// Sets only the signal and the periodic key press; everything else keeps Scenario's member
// initializers.
Scenario DefaultScenario() {
    Scenario s;
    s.shape = SignalShape::Sine;
    s.level = 400.0;
    s.amplitude = 300.0;
    s.periodMs = 20000;
    s.noise = 1.5;
    s.keyPressEveryMs = 5000;
    return s;
}

// Both times count from the first attempt to open. Example: unplug 8000 and replug 9000 give gone
// at 8000 and back at 9000; replug alone gives gone at 0; neither gives kNever.
std::int64_t Scenario::GoneFromMs() const {
    if (unplugAtMs)
        return *unplugAtMs;
    return replugAtMs ? 0 : kNever;
}

std::int64_t Scenario::BackAtMs() const {
    return replugAtMs ? *replugAtMs : kNever;
}

// Pipes r1 and r2 have all four faults, s1 only a halt, matching Known(). Key names are built from
// the pipe prefix, as "r2" + "HaltAtMs".
void ReadPackets(Reader& r, Scenario& s) {
    const auto read = [&r](std::string_view key, std::optional<std::int64_t>& field) {
        if (r.Value(kPackets, key)) {
            std::int64_t at = 0;
            r.Time(kPackets, key, at);
            field = at;
        }
    };
    for (auto [pipe, faults] : {std::pair{"r1", &s.r1Packets}, std::pair{"r2", &s.r2Packets}}) {
        read(std::string(pipe) + "HaltAtMs", faults->haltAtMs);
        read(std::string(pipe) + "LongAtMs", faults->longAtMs);
        read(std::string(pipe) + "ShortAtMs", faults->shortAtMs);
        read(std::string(pipe) + "BabbleAtMs", faults->babbleAtMs);
    }
    read("s1HaltAtMs", s.s1Packets.haltAtMs);
}

// Every section reader runs even after an error, since Reader drops later failures. The order of
// the calls decides which error is reported.
ScenarioResult ParseScenario(std::string_view text, const std::string& baseFolder) {
    ScenarioResult result;
    const IniFile ini = IniFile::Parse(text);
    Scenario scenario = DefaultScenario();
    Reader reader(ini, result.error);
    ReadInstrument(reader, scenario);
    ReadSignal(reader, scenario, baseFolder);
    ReadEvents(reader, scenario);
    ReadPackets(reader, scenario);
    // On error the scenario stays nullopt and no warnings are computed.
    if (!result.error.empty())
        return result;
    result.warnings = UnknownKeys(text);
    result.scenario = std::move(scenario);
    return result;
}

ScenarioResult LoadScenarioFile(const std::string& path) {
    ScenarioResult result;
    // ReadRegularFile enforces the size limit; its cause, when it gives one, is appended to the
    // message.
    const RegularFileBytes file = ReadRegularFile(path, kMaxScenarioBytes);
    if (file.status != RegularFileBytes::Status::Ok) {
        result.error = "cannot read " + path + (file.cause.empty() ? std::string() : ": " + file.cause);
        return result;
    }
    // Checked before parsing, so a binary file gets one message that names the byte and its offset
    // instead of a list of odd keys.
    if (const auto at = BinaryByte(file.bytes)) {
        result.error = fmt::format("{} is not a scenario file: it holds the byte 0x{:02X} (at offset {}), which "
                                   "no text holds",
                                   path, static_cast<unsigned char>(file.bytes[*at]), *at);
        return result;
    }
    // FolderOf(path) becomes the base for a relative signal file.
    return ParseScenario(file.bytes, FolderOf(path));
}

} // namespace kantrel::sim
