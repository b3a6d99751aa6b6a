/*
 * Writes the run as a JUnit XML report and turns data sets and tests into its test cases.
 * JunitDataSetCase and JunitTestCase decide each case's outcome, type and message. JunitReport
 * then streams the cases. Open puts an "unfinished" report in place and creates an unlinked
 * temporary file beside it. Add turns each case into XML in pending_ and writes it to that file in
 * pieces of about 64 KiB. Finish writes the head with the final counts, the body copied back from
 * the temporary file, and the tail into a file that replaces the report. The first failure is kept
 * in error_, and after it Add and Finish return false.
 */
#include "record/junit_report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "core/host_identity.h"
#include "core/json_text.h"
#include "core/ports.h"
#include "core/replace_file.h"
#include "core/text_encoding.h"
#include "core/trusted_links.h"
#include "core/value_text.h"
#include "files/test_results_text.h"
#include "measure/test_evaluation.h"
#include "record/exit_code.h"
#include "record/test_output.h"

namespace kantrel::record {

namespace {

constexpr std::string_view kProgram = "kantrel731-record";
// Test cases are written to the temporary file in pieces of about this size.
constexpr std::size_t kPendingBytes = 64 * 1024;

// XML 1.0 allows TAB, LF, CR and everything from U+0020 but U+FFFE and U+FFFF.
bool AllowedInXml(char32_t c) {
    // From U+0020 up, every code point is allowed except U+FFFE and U+FFFF. Below it, only TAB, LF
    // and CR are allowed.
    return c >= 0x20 ? c != 0xFFFE && c != 0xFFFF : c == '\t' || c == '\n' || c == '\r';
}

// Escaped text for an attribute value or element content. In an attribute, TAB, LF and
// CR are written as references: a parser turns them into blanks otherwise.
std::string XmlText(std::string_view text) {
    std::string out;
    // The text is decoded first, so bytes that are not UTF-8 become code points. Quotes are
    // escaped everywhere, because the same result is used both in attributes and in element
    // content.
    for (const char32_t c : Utf8ToCodePoints(DecodeTextFile(text))) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
        case '\n':
        case '\r':
            // TAB becomes "&#9;", LF "&#10;" and CR "&#13;". This is done in element content as
            // well, where it keeps the same meaning.
            fmt::format_to(std::back_inserter(out), "&#{};", static_cast<int>(c));
            break;
        default:
            // A control character that XML 1.0 forbids, such as U+0001, becomes U+FFFD.
            AppendUtf8(out, AllowedInXml(c) ? c : U'\uFFFD');
        }
    }
    return out;
}

std::string Seconds(double seconds) {
    // A negative, zero, NaN or infinite duration is written as "0.000"; 12.5 is written as
    // "12.500".
    return fmt::format("{:.3f}", std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0);
}

std::string WithUnit(std::string_view value, std::string_view unit) {
    return unit.empty() ? std::string(value) : fmt::format("{} {}", value, unit);
}

std::string LimitText(const std::optional<double>& limit) {
    // The shortest form of the number, so a limit of 450 is written "450". An absent limit gives
    // an empty text, which leaves one side of "LOW:HIGH" blank.
    return limit ? fmt::format("{}", *limit) : std::string();
}

// Why a value did not pass, for a verdict other than PASS.
std::string VerdictMessage(std::string_view verdict, std::string_view value, std::string_view unit,
                           const Limits& limits) {
    // LOW and HIGH get a limit message only when that limit is set. Any other verdict, INVALID for
    // example, falls through to the last message. Example: "412.3 N is below the low limit 450 N".
    if (verdict == "LOW" && limits.low)
        return fmt::format("{} is below the low limit {}", WithUnit(value, unit),
                           WithUnit(LimitText(limits.low), unit));
    if (verdict == "HIGH" && limits.high)
        return fmt::format("{} is above the high limit {}", WithUnit(value, unit),
                           WithUnit(LimitText(limits.high), unit));
    if (verdict == "OVERLOAD")
        return fmt::format(
            "{} is overloaded: beyond the instrument's range, or the instrument reported an error",
            WithUnit(value, unit));
    return fmt::format("\"{}\" is not a measured value", value);
}

// The judged figure as a person says it: "peak", "average", "peaks median".
std::string FigureName(LimitsOn on) {
    // Underscores in the figure's option text become blanks, so a name with an underscore reads as
    // two words in a message.
    std::string name(LimitsOnText(on));
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

std::string TrimmedBlanks(std::string_view text) {
    // Only blanks are trimmed, not tabs. A text of blanks alone gives an empty string.
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, last - first + 1));
}

// "test 1 (P-0815)": a case that names its part, wherever a viewer shows it alone.
std::string NameWithPart(std::string name, std::string_view part) {
    return part.empty() ? name : fmt::format("{} ({})", name, part);
}

std::string CaseXml(const JunitCase& c, std::string_view className) {
    std::string xml = fmt::format("  <testcase classname=\"{}\" name=\"{}\" time=\"{}\"", XmlText(className),
                                  XmlText(c.name), Seconds(c.seconds));
    // A passing case with nothing measured is written as a self-closing <testcase/>.
    if (c.outcome == JunitOutcome::Pass && c.output.empty())
        return xml + "/>\n";
    xml += ">\n";
    if (c.outcome != JunitOutcome::Pass) {
        const char* element = c.outcome == JunitOutcome::Failure ? "failure" : "error";
        // Argument 1, the message, is used twice: as the message attribute and as the element's
        // content. A Failure becomes <failure>; an Error becomes <error>.
        fmt::format_to(std::back_inserter(xml), "    <{0} message=\"{1}\" type=\"{2}\">{1}</{0}>\n", element,
                       XmlText(c.message), XmlText(c.type));
    }
    if (!c.output.empty())
        fmt::format_to(std::back_inserter(xml), "    <system-out>{}</system-out>\n", XmlText(c.output));
    return xml + "  </testcase>\n";
}

std::string ClassName(std::string_view station) {
    return fmt::format("{}.{}", kProgram, station);
}

std::string Property(std::string_view name, std::string_view value) {
    return fmt::format("    <property name=\"{}\" value=\"{}\"/>\n", name, XmlText(value));
}

std::string Properties(const RunInfo& run, std::string_view station, int exitCode) {
    // The instrument's fields stay empty until it was identified, so each property is always
    // present but may be blank.
    const auto known = [&](const std::string& text) { return run.identified ? text : std::string(); };
    const bool limits = run.limits.Any();
    std::string xml = "  <properties>\n";
    xml += Property("device_serial", known(run.deviceSerial));
    xml += Property("sensor_serial", known(run.sensorSerial));
    xml += Property("firmware", known(run.firmware));
    xml += Property("nominal_value", run.identified ? fmt::format("{}", run.nominalValue) : std::string());
    xml += Property("unit", known(run.unit));
    // With only a low limit of 450 this gives "450:"; with no limits at all it gives an empty
    // value.
    xml += Property("limits", limits ? LimitText(run.limits.low) + ":" + LimitText(run.limits.high) : "");
    xml += Property("dut_serial", run.dutSerial);
    xml += Property("station", station);
    xml += Property("operator", run.operatorName);
    xml += Property("exit_code", std::to_string(exitCode));
    xml += Property("version", KANTREL_VERSION);
    return xml + "  </properties>\n";
}

// "bench 3 (P-0815)": the suite of one run, so that a viewer that merges the suites of one
// name keeps the parts apart.
std::string SuiteName(std::string_view station, std::string_view part) {
    return part.empty() ? std::string(station) : fmt::format("{} ({})", station, part);
}

// The root is the one <testsuite> of the run: Ant's junitreport reads nothing else, and
// Surefire, Jenkins and GitLab read it as well.
std::string Head(const JunitCounts& counts, std::string_view suite, std::string_view start,
                 std::string_view host, double seconds, std::string_view properties) {
    // The timestamp attribute is left out entirely when there is no start time.
    const std::string timestamp =
        start.empty() ? std::string() : fmt::format(" timestamp=\"{}\"", XmlText(start));
    // skipped is always 0. The properties follow the opening tag; the cases and kTail are added
    // after this head.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"0\" "
                       "time=\"{}\"{} hostname=\"{}\">\n{}",
                       XmlText(suite), counts.tests, counts.failures, counts.errors, Seconds(seconds),
                       timestamp, XmlText(host), properties);
}

constexpr std::string_view kTail = "</testsuite>\n";

void Count(JunitCounts& counts, JunitOutcome outcome) {
    ++counts.tests;
    counts.failures += outcome == JunitOutcome::Failure ? 1 : 0;
    counts.errors += outcome == JunitOutcome::Error ? 1 : 0;
}

// The report that stands in the file from Open until Finish replaces it.
std::string UnfinishedReport(std::string_view station, std::string_view start, std::string_view host) {
    // A single Error case "run" of type UNFINISHED, so that tests="1" errors="1". A report read
    // while the run goes on, or left by a killed run, shows an error and never a pass.
    const JunitCase unfinished{
        "run",
        0.0,
        JunitOutcome::Error,
        "UNFINISHED",
        "the run has not finished: it is still running, or it ended before it wrote its "
        "report",
        {}};
    JunitCounts counts;
    Count(counts, unfinished.outcome);
    return Head(counts, station, start, host, 0.0, "") + CaseXml(unfinished, ClassName(station)) +
           std::string(kTail);
}

// Copies `bytes` bytes of the temporary file into `to`: 0, or the errno of the failure.
int CopyBody(int from, std::uint64_t bytes, int to, const FileCalls& calls) {
    // pread reads at an explicit offset, so the file position left by the earlier writes does not
    // matter. An EINTR read is retried. A read that ends before `bytes` were copied gives EIO.
    char piece[65536];
    off_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < bytes) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, bytes - offset));
        const ssize_t got = ::pread(from, piece, want, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO; // shorter than written: the file was cut by someone
        if (const int error = WriteAllBytes(to, {piece, static_cast<std::size_t>(got)}, calls); error != 0)
            return error;
        offset += got;
    }
    return 0;
}

} // namespace

JunitCase JunitDataSetCase(const OutputContext& context, const OutputDataSet& dataSet,
                           std::string_view timestamp, const Limits& limits, std::string_view part) {
    // The row's mean text is parsed with the run's decimal separator. When it is no number, the
    // text itself is shown with its blanks trimmed.
    const std::string& text = dataSet.row->meanText;
    const auto number = ReadValueText(text, context.decimalSeparator);
    const std::string value = number ? number->plain : TrimmedBlanks(text);
    const std::string_view verdict = DataSetVerdictText(dataSet);
    JunitCase c;
    c.name = NameWithPart(fmt::format("data set {}", dataSet.number), part);
    c.output = fmt::format("{} at {}", WithUnit(value, context.unit), timestamp);
    if (context.withVerdict)
        c.output += fmt::format(", {}", verdict);
    // Without limits only an overload counts: the verdict of a value that is no number
    // (INVALID) says something only against limits.
    const bool failed = context.withVerdict ? verdict != "PASS" : dataSet.overload;
    // The type is the verdict when limits are given. Without limits only an overload can get here,
    // so the type is OVERLOAD.
    if (failed) {
        const std::string_view type = context.withVerdict ? verdict : std::string_view("OVERLOAD");
        c.outcome = JunitOutcome::Failure;
        c.type = type;
        c.message = VerdictMessage(type, value, context.unit, limits);
    }
    return c;
}

JunitCase JunitTestCase(const OutputContext& context, const TestResult& result, std::string_view start,
                        const Limits& limits, LimitsOn limitsOn) {
    const std::string peak = PlainTestValue(result.peak, context.decimalSeparator, "");
    JunitCase c;
    c.name = NameWithPart(fmt::format("test {}", result.number), result.part);
    // A durationMs of 12500 gives 12.5 seconds, which is written as time "12.500".
    c.seconds = static_cast<double>(result.durationMs) / 1000.0;
    c.output = fmt::format("peak {} after {} ms", WithUnit(peak, context.unit), result.timeToPeakMs);
    if (result.breakValue)
        c.output += fmt::format(
            ", break {} (drop {} %)",
            WithUnit(PlainTestValue(result.breakValue, context.decimalSeparator, ""), context.unit),
            PlainTestDrop(result.drop, ""));
    c.output += fmt::format(", mean {}, {} ms, end: {}, start {}",
                            WithUnit(PlainTestValue(result.mean, context.decimalSeparator, ""), context.unit),
                            result.durationMs, TestEndText(result.end), start);
    if (result.verdict)
        c.output += fmt::format(", {}", VerdictText(*result.verdict));
    // The checks run in this order. An overload comes first, so an overloaded test is a Failure
    // even though it also did not end by itself. A test cut short otherwise is an Error. Then
    // comes a verdict other than PASS, then a missing verdict when limits were given. Anything
    // else stays Pass.
    if (result.overloaded) {
        // The part was pulled beyond what the sensor measures: a result, and no pass.
        c.outcome = JunitOutcome::Failure;
        c.type = "OVERLOAD";
        c.message =
            fmt::format("test {} is overloaded: the reading went beyond the instrument's range after {} ms",
                        result.number, result.durationMs);
    } else if (!EndedByItself(result.end)) {
        c.outcome = JunitOutcome::Error;
        c.type = "INTERRUPTED";
        c.message = fmt::format("test {} was cut short after {} ms ({}): it has no verdict", result.number,
                                result.durationMs, CutTestCause(result));
    } else if (result.verdict && *result.verdict != Verdict::Pass) {
        // The figure the limits are on is read again for the message. Example: "peak 412.3 N is
        // below the low limit 450 N".
        const std::optional<double> judged = TestFieldValue(result, FieldOfLimits(limitsOn));
        c.outcome = JunitOutcome::Failure;
        c.type = VerdictText(*result.verdict);
        c.message = fmt::format("{} {}", FigureName(limitsOn),
                                VerdictMessage(c.type, PlainTestValue(judged, context.decimalSeparator, ""),
                                               context.unit, limits));
    } else if (!result.verdict && context.withVerdict) {
        c.outcome = JunitOutcome::Failure;
        c.type = "NO VERDICT";
        c.message = fmt::format("test {} has no {} to judge: {}", result.number, FigureName(limitsOn),
                                result.evaluation.reason.empty() ? "it was not measured" : result.evaluation.reason);
    }
    return c;
}

JunitReport::~JunitReport() {
    CloseBody();
}

// Every field is reset, and a temporary file from an earlier Open is closed first, so one
// JunitReport can be opened again.
bool JunitReport::Open(const std::string& path, const std::string& station) {
    CloseBody();
    path_ = path;
    station_ = station;
    error_.clear();
    counts_ = {};
    bodyBytes_ = 0;
    const LinkTarget link = FollowTrustedLinks(path, calls_);
    // EPERM means a link that FollowTrustedLinks refuses. Other errors, such as a path that does
    // not exist yet, let Open go on.
    if (link.error == EPERM) {
        Fail(UntrustedLinkText(link));
        return false;
    }
    // A pipe or a device cannot be replaced, and a pipe without a reader would hold the
    // run at its end: the report is a file.
    struct stat info {};
    // Only an existing target that stat can read is checked. A path with no file yet passes.
    if (link.error == 0 && calls_.stat(link.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        Fail(S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
        return false;
    }
    // The start time is used by Finish whenever the run gives no start of its own.
    startedAt_ = [] {
        const LocalTime now = clock().NowWithOffset();
        return FormatIsoTimestamp(now.days, now.utcOffsetSeconds);
    }();
    host_ = HostName();
    // The placeholder is put in place before the temporary file is made. If creating that file
    // then fails, the "unfinished" report stays, and so does the error.
    if (const SaveResult saved =
            SaveFileReplacing(path, UnfinishedReport(station, startedAt_, host_), calls_);
        !saved) {
        error_ = "JUnit report: " + saved.error;
        return false;
    }
    // Beside the report, on the same disk: a long run's cases may not fit into /tmp.
    const std::string& beside = link.error == 0 ? link.path : path;
    const HeldFolder folder = HeldFolder::OfFile(beside, calls_);
    const TemporaryFile body = folder ? CreateTemporaryFile(folder, HeldFolder::NameOf(beside), 0600)
                                      : TemporaryFile{-1, {}, folder.error()};
    if (body.fd < 0) {
        Fail("cannot create a temporary file beside it: " + std::generic_category().message(body.error));
        return false;
    }
    // Nobody else needs its name: without it, no way out of the program leaves it behind.
    folder.UnlinkAt(body.name);
    bodyFd_ = body.fd;
    return true;
}

bool JunitReport::Add(const JunitCase& testCase) {
    // Once writing has failed, or when the report is not open, nothing more is buffered or
    // counted.
    if (!error_.empty() || bodyFd_ < 0)
        return false;
    pending_ += CaseXml(testCase, ClassName(station_));
    Count(counts_, testCase.outcome);
    // FlushBody runs only once pending_ reaches 64 KiB. With cases of about 300 bytes, that is
    // about every 220 cases.
    return pending_.size() < kPendingBytes || FlushBody();
}

bool JunitReport::Finish(const RunInfo& run, double seconds, int exitCode, const std::string& runError) {
    // Finish without a successful Open records that as the failure.
    if (error_.empty() && bodyFd_ < 0)
        Fail("it is not open");
    if (!error_.empty())
        return false;
    // For exit codes 0 and 1 the cases already show the result. Any other code, or a runError,
    // adds an Error case "run" of type "exit code N". It goes through Add so that it is counted
    // before the head is built.
    if (!runError.empty() || (exitCode != kExitDone && exitCode != kExitOutsideLimits)) {
        const std::string message =
            runError.empty() ? ExitCodeReason(exitCode, run.mode == RecordMode::Test) : runError;
        Add({"run", seconds, JunitOutcome::Error, fmt::format("exit code {}", exitCode), message,
             fmt::format("{} (exit code {})", message, exitCode)});
    }
    // Whatever is left in pending_ must reach the temporary file so that bodyBytes_ is the full
    // body size.
    if (!FlushBody())
        return false;
    // The head is built only now, because its tests, failures and errors counts are known only
    // once every case was added. This is why the cases wait in a temporary file.
    const std::string head =
        Head(counts_, SuiteName(station_, run.dutSerial), run.start.empty() ? startedAt_ : run.start, host_,
             seconds, Properties(run, station_, exitCode));
    // The full size is known before any byte is written: the head, the body, and the tail.
    const std::uint64_t size = head.size() + bodyBytes_ + kTail.size();
    const SaveResult saved = SaveFileReplacingStreamed(
        path_, size,
        [&](int fd) {
            // Head, then body, then tail; the first nonzero errno stops the rest and is returned.
            int error = WriteAllBytes(fd, head, calls_);
            if (error == 0)
                error = CopyBody(bodyFd_, bodyBytes_, fd, calls_);
            return error != 0 ? error : WriteAllBytes(fd, kTail, calls_);
        },
        calls_);
    // The temporary file is closed whether the save worked or not. After Finish, IsOpen is false
    // and Add returns false.
    CloseBody();
    if (!saved)
        error_ = "JUnit report: " + saved.error;
    return saved.ok;
}

// Only the temporary file is released; the "unfinished" report written by Open stays in place.
void JunitReport::Abandon() {
    CloseBody();
}

bool JunitReport::FlushBody() {
    // A failed write closes the temporary file, so every later Add and Finish returns false.
    if (const int error = WriteAllBytes(bodyFd_, pending_, calls_); error != 0) {
        Fail("its temporary file: " + std::generic_category().message(error));
        CloseBody();
        return false;
    }
    // bodyBytes_ counts exactly the bytes that reached the temporary file, and CopyBody reads back
    // that many.
    bodyBytes_ += pending_.size();
    pending_.clear();
    return true;
}

void JunitReport::Fail(std::string_view cause) {
    // Only the first failure is kept; later causes are dropped.
    if (error_.empty())
        error_ = fmt::format("cannot write the JUnit report \"{}\": {}", path_, cause);
}

void JunitReport::CloseBody() {
    // pending_ is cleared even when no temporary file is open, so no buffered case survives a
    // close.
    pending_.clear();
    if (bodyFd_ < 0)
        return;
    calls_.close(bodyFd_);
    bodyFd_ = -1;
}

} // namespace kantrel::record
