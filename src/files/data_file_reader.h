#pragma once

// The data file read back, positionally and tolerantly, as a stream: memory stays bounded
// by the table (10240 rows) whatever the size of the file. Valid UTF-8 sequences are read
// as UTF-8 and every other byte as Windows-1252; a byte-order mark in front of the first
// word is skipped; CR LF and LF both end a line.
//
// Two reading units (data_file_scanner.h):
//   word       whitespace (blanks, TABs, line ends) skipped, then everything up to the
//              next whitespace; empty at the end of the file; at most kMaxWordChars
//              characters (255, or the longest value text if that is longer)
//   TAB field  everything up to the next TAB, which is consumed; at most 49 characters,
//              blanks and line ends included
// A longer word or field is a read failure that ends the rows.
//
// Header: the first word must be "Number"; words 2 to 21 become the captions of list
// columns 1 to 8 (the words of one caption joined without blanks), word 22 (the
// averaging field) is skipped. Then per row: number word, a TAB field that is skipped
// (the rest behind the number), date and time as TAB fields, the milliseconds word and
// the five value words. Only the first word and the shape of the fields are checked:
// a short line shifts every field after it.
//
// The first row's number is the base: a row numbered n goes to table index n - base. A
// row whose index lies outside the table, whose number lies outside the 32-bit range, or
// that comes when the table already holds 10240 rows is skipped and counted.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/data_file_scanner.h"
#include "files/data_file_writer.h"
#include "measure/format_value.h"

namespace kantrel {

class RegionalSettings;
class TMeasData;

inline constexpr int kSeriesCount = 5; // value, min, max, min averaged, max averaged
inline constexpr int kMaxTabFieldChars = 49;
// 255, or more where a value text that FormatValue writes is longer (an instrument whose
// full scale is absurd): what SAVE writes, LOAD reads.
inline constexpr int kMaxWordChars = kMaxValueTextChars > 255 ? kMaxValueTextChars : 255;

inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kUnknownFileFormat = "unknown file format";
inline constexpr std::string_view kNotAFile = "is not a file"; // after the file's name

struct DataFileReadOptions {
    int graficMode = 0; // 0 number, 1 time, 2 time with lines
    std::array<bool, kSeriesCount> seriesChecked{true, true, true, true, true};
    // The regional separator and date/time formats; null takes the process's ports.
    const RegionalSettings* regional = nullptr;
    // Told the number of bytes read so far, after every piece of the file (on the thread
    // that reads).
    std::function<void(std::uint64_t bytesRead)> progress;
    // Set from another thread: the reading stops before the next piece (Cancelled).
    const std::atomic<bool>* cancel = nullptr;
    // Every complete line ends with a line end, as in a recording of the flight recorder:
    // a last line without one was torn, whatever its fields. Set it for a file named as a
    // recording (IsRecordingFileName).
    bool completeLinesOnly = false;
};

// One row of the list as the reader produced it.
struct LoadedRow {
    std::string numberText;            // empty: a blank list row
    std::vector<std::string> subItems; // date, time, ms, value, min, max, min avr., max avr.
    int number = 0;
    int index = -1;                  // table index; -1 when the row is not stored
    bool drawn = false;              // its points are in `points`
    double xNumber = 0.0;            // x in chart mode "number"
    std::optional<double> xSeconds;  // x in the time modes, from the first drawn row
    std::optional<double> timestamp; // date-time of date, time and ms, when they can be read
};

struct LoadedPoint {
    int slot; // 0 value, 1 min, 2 max, 3 min averaged, 4 max averaged
    double x, y;
};

enum class DataFileStop {
    EndOfFile,       // read to the end
    FileNotFound,    // could not be opened or not read at all
    UnknownFormat,   // the first word is not "Number" (an empty file too)
    FieldTooLong,    // a TAB field or word longer than its limit ended the rows
    ReadError,       // the file could not be read to its end; the rows before it stay
    ConversionError, // a number, value or date that cannot be converted stopped the load
    NotAFile,        // a folder, device or pipe: refused before anything is read
    Cancelled,       // stopped through DataFileReadOptions::cancel; the content is incomplete
};

struct DataFileContent {
    DataFileStop stop = DataFileStop::EndOfFile;
    ListCaptions captions; // [0] stays empty: column 0 keeps its caption
    std::string averaging; // the header's last word, the averaging the file was taken with: "(10ms)"
    std::vector<LoadedRow> rows;
    std::vector<LoadedPoint> points; // in the order they are drawn
    int storedRows = 0;
    std::int64_t skippedRows = 0; // rows that do not fit into the table
    std::int64_t stopLine = 0;    // line of the failure (1 = header)
    std::string errorText;

    bool headerComplete = false; // every caption of the header was read
    bool HasHeader() const {
        return headerComplete && stop != DataFileStop::FileNotFound && stop != DataFileStop::UnknownFormat &&
               stop != DataFileStop::NotAFile && stop != DataFileStop::Cancelled;
    }
    // A conversion error ends the load before the list is scrolled and the chart zoomed.
    bool Completed() const { return HasHeader() && stop != DataFileStop::ConversionError; }
    const std::string& ValueAxisTitle() const { return captions[4]; }
};

// A caption as the list's header writes it: the header's words come back joined without
// blanks ("[Diff]=ms"), this gives the blanks around the "=" back ("[Diff] = ms"), so that
// a loaded or recovered table is written with the header any other table gets.
std::string CaptionAsWritten(std::string_view caption);

// The content read from a source of bytes.
DataFileContent ReadDataFile(ByteSource& source, const DataFileReadOptions& options);
// The same for bytes in memory and for a file.
DataFileContent ParseDataFile(std::string_view bytes, const DataFileReadOptions& options);
// Only a regular file is read: a folder, device or pipe is NotAFile at once (a pipe
// without writer would wait for ever, a device never end).
DataFileContent LoadDataFile(const std::string& path, const DataFileReadOptions& options);

// Stores the rows in the table at their indices and advances the table position once per
// stored row. The caller has emptied the table first.
void ApplyToStore(const DataFileContent& content, TMeasData& store);

struct LoadMessage {
    std::string text;
    std::string_view caption;
};
// What the operator is told after the load, in order (nothing for a clean load).
std::vector<LoadMessage> LoadMessages(const DataFileContent& content);

} // namespace kantrel
