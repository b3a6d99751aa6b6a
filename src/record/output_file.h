#pragma once

// Where the recorded lines go: standard output or a file. Lines are collected and written
// out with Flush (once per processing tick), so that a reader of the file or the pipe sees
// the data sets while the run goes on. The first failure is kept; nothing is written
// after it.
//
// A pipe, FIFO or terminal is written without waiting: what its reader has not taken yet
// stays here and goes out at the next Flush, so that a reader that stops reading stops
// neither the measuring nor the end of the run. At the end Close waits for the reader, but
// once the run is told to stop (a signal) for a second at most; what did not reach the
// reader then is counted and said. A file (also standard output redirected to one) is on
// its disk before its data sets count as written.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kantrel::record {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path empty: standard output. A file already there is replaced by a new, empty file
    // of the user at once (a run that ends early leaves no stale result in it); a pipe or
    // device is written as it is, when a program reads from it.
    bool Open(const std::string& path);
    // Standard output, which fails at once when the program was started without it.
    bool OpenStandardOutput(bool closed);
    bool IsOpen() const { return fd_ >= 0; }

    // While Close waits for a slow reader: true once the run should end at once.
    void SetStopAsked(std::function<bool()> stopAsked) { stopAsked_ = std::move(stopAsked); }

    void Append(std::string_view bytes) { pending_ += bytes; }
    // One data set's line; counted once all its bytes have reached the output (a file:
    // its disk).
    void AppendDataSet(std::string_view bytes) {
        pending_ += bytes;
        pendingDataSetEnds_.push_back(pending_.size());
    }
    std::int64_t DataSetsWritten() const { return regular_ ? dataSetsOnDisk_ : dataSetsWritten_; }
    // Writes what was appended, as far as a pipe's reader takes it now; false once a
    // write has failed.
    bool Flush();
    // Writes everything appended (waiting for a pipe's reader) and puts a file on its disk.
    bool Sync();
    // Where a file ends now (after Sync); 0 for a pipe or terminal.
    std::uint64_t Size() const;
    // A file is emptied, to be written anew; false for a pipe or device, or once failed.
    bool StartOver();
    // Syncs and closes a file the run opened. When that fails, a file is cut back to its
    // first `keep` bytes (Size() before a last part whose place on the disk is unsure).
    bool Close(std::uint64_t keep = 0);

    bool Failed() const { return !error_.empty(); }
    // Names the output and the cause of the first failure.
    const std::string& Error() const { return error_; }

private:
    void Fail(int error);
    void FailWithText(std::string text);
    std::size_t WriteSome(); // bytes of pending_ written before a failure or a full pipe
    void CountWritten(std::size_t bytes);
    bool WaitForReader();

    int fd_ = -1;
    bool ownsFd_ = false;
    bool regular_ = false;                        // a file or disk: synced
    bool readerPaced_ = false;                    // written without waiting (a pipe, FIFO or terminal)
    std::vector<std::size_t> pendingDataSetEnds_; // offsets in pending_ after each data set
    std::int64_t dataSetsWritten_ = 0;
    std::int64_t dataSetsOnDisk_ = 0;
    std::function<bool()> stopAsked_;
    std::string name_;
    std::string pending_;
    std::string error_;
};

} // namespace kantrel::record
