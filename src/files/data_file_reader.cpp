/*
 * Reads a saved data list: the word "Number", a header of captions and an averaging word, then
 * rows of a number, TAB fields for date and time, and whitespace-separated words for milliseconds
 * and values. ReadDataFile puts WithoutTornLastLine in front of the bytes and lets RowReader turn
 * them into listed rows, stored rows and plot points in one pass. LoadDataFile opens a regular
 * file and also puts UntilCancelled in front, discarding everything once the load is cancelled.
 * ApplyToStore copies the stored rows into a TMeasData, and LoadMessages turns the stop reason and
 * the skipped-row count into operator messages.
 */
#include "files/data_file_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <system_error>

#include "core/ports.h"
#include "core/regular_file_read.h"
#include "core/text_encoding.h"
#include "measure/meas_data.h"
#include "settings/settings.h"

namespace kantrel {
namespace {

// A row number: an integer, possibly beyond the 32-bit range (then outside the table).
struct RowNumber {
    // False when the number exceeds the 32-bit range; value is then 0 and meaningless.
    bool inRange = false;
    int value = 0;
};

// One leading '+' is allowed. "+12" gives {true, 12}, "3000000000" gives {false, 0}, and "12a" or
// "" give nullopt, which the caller reports as a conversion error.
std::optional<RowNumber> ParseRowNumber(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    if (ec == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX)
        return RowNumber{};
    return RowNumber{true, static_cast<int>(value)};
}

// A value text with its decimal separator turned into the regional one, then read with
// that separator (and no other).
std::optional<double> ParseValue(std::string_view word, const std::string& separator) {
    std::string text(word);
    ToLocaleSeparator(text, separator);
    // std::from_chars reads only '.', so the regional separator is turned back into '.', and the
    // other separator is rejected: with separator ",", "1,5" becomes "1.5" and yields 1.5, while
    // "1.5" is refused.
    if (separator != ".") {
        if (text.find('.') != std::string::npos)
            return std::nullopt;
        if (const auto at = text.find(separator); at != std::string::npos)
            text = text.substr(0, at) + '.' + text.substr(at + separator.size());
    } else if (text.find(',') != std::string::npos) {
        return std::nullopt;
    }
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars also accepts texts such as "inf" and "nan"; the isfinite check rejects them, so
    // every accepted value is a finite number.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Positions in LoadedRow::subItems in the order ReadFields pushes them; the values of the series
// start at kValue.
enum Field { kDate, kTime, kMs, kValue };

class RowReader {
public:
    RowReader(ByteSource& source, const DataFileReadOptions& options)
        : scan_(source, options.progress), options_(options),
          regional_(options.regional ? *options.regional : regional()),
          separator_(regional_.DecimalSeparator()) {}

    DataFileContent Read() {
        // The first word decides; nothing more of a file of another kind is read.
        const auto first = scan_.ReadWord(kMaxWordChars);
        // A nullopt first word (longer than kMaxWordChars) also differs from "Number" and counts
        // as an unknown format. FileNotFound is chosen only when not a single byte could be read
        // and the source reported an error.
        if (first != "Number") {
            content_.stop = scan_.bytesRead() == 0 && scan_.readError() != 0 ? DataFileStop::FileNotFound
                                                                             : DataFileStop::UnknownFormat;
            content_.stopLine = 1;
            return std::move(content_);
        }
        if (!ReadCaptions()) {
            // A header that cannot be read whole changes nothing: not the table, not its captions.
            content_.captions = {};
            content_.errorText = fmt::format("Loading stopped in line {}: the header cannot be read; nothing "
                                             "has been loaded.",
                                             content_.stopLine);
            return std::move(content_);
        }
        content_.headerComplete = true;
        while (!scan_.AtEnd() && content_.stop == DataFileStop::EndOfFile)
            ReadRow();
        // A read error that ended the bytes early is reported only when no other stop came first.
        if (content_.stop == DataFileStop::EndOfFile && scan_.readError() != 0)
            StopReading();
        return std::move(content_);
    }

private:
    bool ReadCaptions() {
        // Column 0 is the "Number" already read. The words of one column are joined with no
        // separator, so "a", "=", "b" become "a=b"; CaptionAsWritten spaces it out again.
        static constexpr int kWordsPerColumn[kListColumnCount] = {0, 1, 1, 3, 3, 3, 3, 3, 3};
        for (int column = 1; column < kListColumnCount; ++column) {
            for (int word = 0; word < kWordsPerColumn[column]; ++word) {
                const auto text = ReadWord();
                // A nullopt word is an over-long one: TooLong has already set stop and stopLine,
                // which the header message quotes.
                if (!text)
                    return false;
                content_.captions[static_cast<std::size_t>(column)] += *text;
            }
        }
        const auto averaging = ReadWord();
        if (!averaging)
            return false;
        content_.averaging = *averaging;
        return true;
    }

    void ReadRow() {
        // The row is added before anything is read, so a blank line stays in the list as an empty
        // row; Skip removes it again for rows that are not stored.
        content_.rows.emplace_back();
        scan_.SkipWhitespace();
        // Remembered so that a conversion error names the line where the row began.
        line_ = scan_.line();
        const auto numberText = ReadWord();
        if (!numberText || numberText->empty())
            return; // a blank list row, or the read failed
        LoadedRow& row = content_.rows.back();
        row.numberText = *numberText;
        const auto number = ParseRowNumber(*numberText);
        if (!number)
            return Fail(DataFileStop::ConversionError, *numberText, "row number");
        // All fields are read before the range checks, so a skipped row still consumes its fields
        // and the next row starts at the right place.
        if (!ReadFields(row))
            return;
        if (!number->inRange)
            return Skip();
        if (!base_)
            base_ = number->value;
        // 64-bit so the difference of two 32-bit numbers cannot overflow. With base 100, row 99
        // gives index -1 and row 100 + kDataListSize gives kDataListSize; both are skipped.
        const std::int64_t index = static_cast<std::int64_t>(number->value) - *base_;
        // Never stored outside the table, nor more rows than it holds.
        if (index < 0 || index >= kDataListSize || content_.storedRows >= kDataListSize)
            return Skip();
        row.number = number->value;
        row.xNumber = number->value;
        row.index = static_cast<int>(index);
        ++content_.storedRows;
        const auto t = RowMilliseconds(row);
        if (t)
            row.timestamp = *t / 86400000.0;
        // A time text of fewer than eight characters is listed but not drawn.
        if (CountUtf8Characters(row.subItems[kTime]) >= 8)
            Draw(row, t);
    }

    // Counted and reported after the load.
    void Skip() {
        ++content_.skippedRows;
        content_.rows.pop_back();
    }

    bool ReadFields(LoadedRow& row) {
        for (int field = kDate; field <= kTime; ++field) {
            // The first TAB field is whatever follows the number; the date comes next.
            if (field == kDate && !ReadTabField())
                return false;
            const auto text = ReadTabField();
            if (!text)
                return false;
            row.subItems.push_back(*text);
        }
        for (int field = kMs; field < kValue + kSeriesCount; ++field) {
            const auto text = ReadWord();
            if (!text)
                return false;
            row.subItems.push_back(*text);
        }
        return true;
    }

    std::optional<std::string> ReadTabField() {
        const std::int64_t line = scan_.line();
        // The line is taken before the read, so the message names the line where the field began.
        auto field = scan_.ReadTabField(kMaxTabFieldChars);
        if (!field)
            TooLong(line, "field", kMaxTabFieldChars);
        return field;
    }

    std::optional<std::string> ReadWord() {
        scan_.SkipWhitespace();
        const std::int64_t line = scan_.line();
        auto word = scan_.ReadWord(kMaxWordChars);
        if (!word)
            TooLong(line, "word", kMaxWordChars);
        return word;
    }

    void TooLong(std::int64_t line, std::string_view what, int limit) {
        content_.stop = DataFileStop::FieldTooLong;
        content_.stopLine = line;
        content_.errorText = fmt::format("Loading stopped in line {}: a {} is longer than {} "
                                         "characters. The rows before it have been loaded.",
                                         line, what, limit);
    }

    void StopReading() {
        content_.stop = DataFileStop::ReadError;
        content_.stopLine = scan_.line();
        content_.errorText =
            fmt::format("Loading stopped in line {}: the file could not be read further ({}). The rows "
                        "before it have been loaded.",
                        scan_.line(), std::generic_category().message(scan_.readError()));
    }

    // The time of the row in whole milliseconds, when its date, time and ms can be read.
    std::optional<double> RowMilliseconds(const LoadedRow& row) const {
        const auto days = regional_.ParseDateTime(row.subItems[kDate] + " " + row.subItems[kTime]);
        const auto ms = ParseRowNumber(row.subItems[kMs]);
        if (!days || !ms || !ms->inRange)
            return std::nullopt;
        // The date is rounded to whole milliseconds before the ms field is added: 0.5 days and
        // "250" give 43200250.
        return std::round(*days * 86400000.0) + ms->value;
    }

    void Draw(LoadedRow& row, std::optional<double> t) {
        // In time mode a row without a readable time stops the load. In number mode such a row is
        // drawn at its row number.
        const bool timeMode = options_.graficMode != 0;
        if (t) {
            if (!t0_)
                t0_ = *t;
            // Seconds since the first drawn row that had a time: t0 43200250 and t 43201750 give x
            // = 1.5.
            row.xSeconds = (*t - *t0_) / 1000.0;
        } else if (timeMode) {
            const std::string when =
                row.subItems[kDate] + " " + row.subItems[kTime] + " " + row.subItems[kMs];
            return Fail(DataFileStop::ConversionError, when, "date and time");
        }
        const double x = timeMode ? *row.xSeconds : row.xNumber;
        // Only checked series produce points. The first value that cannot be read stops the whole
        // load, and row.drawn stays false.
        for (int slot = 0; slot < kSeriesCount; ++slot) {
            if (!options_.seriesChecked[static_cast<std::size_t>(slot)])
                continue;
            const std::string& text = row.subItems[static_cast<std::size_t>(kValue + slot)];
            const auto y = ParseValue(text, separator_);
            if (!y)
                return Fail(DataFileStop::ConversionError, text, "number");
            content_.points.push_back({slot, x, *y});
        }
        row.drawn = true;
    }

    void Fail(DataFileStop stop, std::string_view text, std::string_view what) {
        content_.stop = stop;
        content_.stopLine = line_;
        content_.errorText = fmt::format(
            "Conversion error in line {}: \"{}\" is not a valid {}. The rows before it have been loaded.",
            line_, text, what);
    }

    DataFileScanner scan_;
    const DataFileReadOptions& options_;
    const RegionalSettings& regional_;
    std::string separator_;
    DataFileContent content_;
    std::optional<int> base_; // set by the first stored row, whatever its number
    // Time in milliseconds of the first drawn row that had a readable time.
    std::optional<double> t0_;
    std::int64_t line_ = 1;
};

// A recording that a crash or power cut ended in the middle of a line has a last line
// without line end and with fewer fields than a data line. This source leaves such a line
// out rather than let it load short; a complete last line without line end, and a file
// that is only a header, pass as they are. It holds back no more than one line.
class WithoutTornLastLine : public ByteSource {
public:
    WithoutTornLastLine(ByteSource& source, bool completeLinesOnly)
        : source_(source), completeLinesOnly_(completeLinesOnly) {}

    std::size_t Read(char* buffer, std::size_t size) override {
        while (readyPos_ == ready_.size() && !ended_)
            Pull();
        const std::size_t n = std::min(size, ready_.size() - readyPos_);
        std::copy_n(ready_.data() + readyPos_, n, buffer);
        readyPos_ += n;
        return n;
    }

private:
    // Longer than any data line (its fields have a longest length): passed on, the reader
    // reports it.
    static constexpr std::size_t kMaxHeldBytes = 16 << 10;

    // The caller loops until ready_ has bytes or the source has ended, so an empty pass (a piece
    // that only grew held_) is simply repeated.
    void Pull() {
        char piece[65536];
        const std::size_t got = source_.Read(piece, sizeof piece);
        ready_.clear();
        readyPos_ = 0;
        if (got == 0) {
            ended_ = true;
            error_ = source_.error();
            // At the end held_ is the last line, which has no line end. It is passed on when the
            // file never had a line end (header only), or when torn lines are tolerated and it has
            // at least kListColumnCount − 1 TABs; otherwise it is dropped.
            const auto tabs = std::count(held_.begin(), held_.end(), '\t');
            // A line cut inside its last field has all its TABs: only a recording, whose
            // every line ends with CR LF, tells it apart.
            if (!seenLineEnd_ || (!completeLinesOnly_ && tabs >= kListColumnCount - 1))
                ready_.swap(held_);
            return;
        }
        // Until the first '\n' the bytes are header and go straight through, without being held.
        if (!seenLineEnd_ && std::find(piece, piece + got, '\n') == piece + got) {
            ready_.assign(piece, got); // still in the first line, the header
            return;
        }
        held_.append(piece, got);
        // Everything up to and including the last '\n' is passed on; the part-line after it waits
        // for the next piece or the end.
        const std::size_t lastLineEnd = held_.rfind('\n');
        if (lastLineEnd != std::string::npos) {
            seenLineEnd_ = true;
            ready_.assign(held_, 0, lastLineEnd + 1);
            held_.erase(0, lastLineEnd + 1);
        } else if (held_.size() > kMaxHeldBytes) {
            ready_.swap(held_);
        }
    }

    ByteSource& source_;
    bool completeLinesOnly_;
    std::string held_;  // after the last line end seen, not passed on yet
    std::string ready_; // to pass on, from readyPos_
    std::size_t readyPos_ = 0;
    // Set by the first '\n'. Until then Pull passes bytes through, and at the end an unterminated
    // only line is kept.
    bool seenLineEnd_ = false;
    bool ended_ = false;
};

// Ends the bytes early once the cancel flag is set.
class UntilCancelled : public ByteSource {
public:
    UntilCancelled(ByteSource& source, const std::atomic<bool>* cancel) : source_(source), cancel_(cancel) {}
    std::size_t Read(char* buffer, std::size_t size) override {
        // Checked before every read, so a cancel takes effect at the next buffer. Content read up
        // to then is discarded by LoadDataFile.
        if (cancel_ && cancel_->load()) {
            cancelled_ = true;
            return 0;
        }
        const std::size_t got = source_.Read(buffer, size);
        error_ = source_.error();
        return got;
    }
    bool cancelled() const { return cancelled_; }

private:
    ByteSource& source_;
    const std::atomic<bool>* cancel_;
    bool cancelled_ = false;
};

} // namespace

DataFileContent ReadDataFile(ByteSource& source, const DataFileReadOptions& options) {
    WithoutTornLastLine whole(source, options.completeLinesOnly);
    return RowReader(whole, options).Read();
}

DataFileContent ParseDataFile(std::string_view bytes, const DataFileReadOptions& options) {
    MemorySource source(bytes);
    return ReadDataFile(source, options);
}

DataFileContent LoadDataFile(const std::string& path, const DataFileReadOptions& options) {
    DataFileContent content;
    std::string cause;
    int error = 0;
    const int fd = OpenRegularFile(path, cause, error);
    if (fd < 0) {
        // A path that opens but is not a regular file gets its own message. With EPERM the cause
        // from OpenRegularFile is shown as is; other errors leave errorText empty and LoadMessages
        // supplies kFileNotFound.
        const bool notAFile = error == EISDIR || error == EINVAL || error == EPERM;
        content.stop = notAFile ? DataFileStop::NotAFile : DataFileStop::FileNotFound;
        if (notAFile)
            content.errorText = error == EPERM ? cause : fmt::format("\"{}\" {}", path, kNotAFile);
        return content;
    }
    FileSource file(fd);
    UntilCancelled source(file, options.cancel);
    content = ReadDataFile(source, options);
    if (source.cancelled()) {
        content = DataFileContent{};
        content.stop = DataFileStop::Cancelled;
    }
    return content;
}

void ApplyToStore(const DataFileContent& content, TMeasData& store) {
    for (const LoadedRow& row : content.rows) {
        // Rows that received no table index, such as a row that stopped the load with a conversion
        // error, are passed over.
        if (row.index < 0)
            continue;
        const int i = row.index;
        store.SetRowDate(i, row.subItems[kDate]);
        store.SetRowTime(i, row.subItems[kTime]);
        store.SetRowMs(i, row.subItems[kMs]);
        store.SetRowMean(i, row.subItems[kValue]);
        store.SetRowMin(i, row.subItems[kValue + 1]);
        store.SetRowMax(i, row.subItems[kValue + 2]);
        store.SetRowMinAvr(i, row.subItems[kValue + 3]);
        store.SetRowMaxAvr(i, row.subItems[kValue + 4]);
        // A row whose time could not be read gets timestamp 0.
        store.dataList[static_cast<std::size_t>(i)].timestamp = row.timestamp.value_or(0.0);
        store.dataList[static_cast<std::size_t>(i)].serial = 0; // not measured in this run
        // Called once per applied row, in file order.
        store.AdvanceDataListPos();
    }
}

std::vector<LoadMessage> LoadMessages(const DataFileContent& content) {
    std::vector<LoadMessage> messages;
    // File-not-found, not-a-file, unknown-format and cancelled loads return at once, with no count
    // of skipped rows. The other stops add it after their own message.
    switch (content.stop) {
    case DataFileStop::FileNotFound:
        return {{std::string(kFileNotFound), kCaptionERROR}};
    case DataFileStop::NotAFile:
        return {{content.errorText, kCaptionError}};
    case DataFileStop::Cancelled:
        return {};
    case DataFileStop::UnknownFormat:
        return {{std::string(kUnknownFileFormat), kCaptionError}};
    case DataFileStop::ConversionError:
        messages.push_back({content.errorText, kCaptionError});
        break;
    case DataFileStop::FieldTooLong:
    case DataFileStop::ReadError:
        messages.push_back({content.errorText, kCaptionWarning});
        break;
    case DataFileStop::EndOfFile:
        break;
    }
    if (content.skippedRows == 1) {
        messages.push_back({fmt::format("1 row was not loaded: it does not fit into the table of {} data "
                                        "sets (its number lies outside it, or the table is full).",
                                        kDataListSize),
                            kCaptionWarning});
    } else if (content.skippedRows > 1) {
        messages.push_back({fmt::format("{} rows were not loaded: they do not fit into the table of {} data "
                                        "sets (their numbers lie outside it, or the table is full).",
                                        content.skippedRows, kDataListSize),
                            kCaptionWarning});
    }
    return messages;
}

std::string CaptionAsWritten(std::string_view caption) {
    // Spaces are put around the first '=' only: "a=b" gives "a = b", and "a=b=c" gives "a = b=c".
    // A caption without '=' or already containing " = " is returned unchanged.
    const std::size_t equals = caption.find('=');
    if (equals == std::string_view::npos || caption.find(" = ") != std::string_view::npos)
        return std::string(caption);
    return fmt::format("{} = {}", caption.substr(0, equals), caption.substr(equals + 1));
}

} // namespace kantrel
