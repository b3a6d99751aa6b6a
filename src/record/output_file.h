#pragma once

// Where the recorded lines go: standard output or a file. Lines are collected and written
// out with Flush (once per processing tick), so that a reader of the file or the pipe sees
// the data sets while the run goes on. The first failure is kept; nothing is written
// after it.

#include <cstdint>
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
    bool IsOpen() const { return fd_ >= 0; }

    void Append(std::string_view bytes) { pending_ += bytes; }
    // One data set's line; counted once all its bytes have reached the output.
    void AppendDataSet(std::string_view bytes) {
        pending_ += bytes;
        pendingDataSetEnds_.push_back(pending_.size());
    }
    std::int64_t DataSetsWritten() const { return dataSetsWritten_; }
    // Writes what was appended; false once a write has failed.
    bool Flush();
    // Flushes, and for a file also forces it to the disk and closes it.
    bool Close();

    bool Failed() const { return !error_.empty(); }
    // Names the output and the cause of the first failure.
    const std::string& Error() const { return error_; }

private:
    void Fail(int error);

    int fd_ = -1;
    bool ownsFd_ = false;
    bool regular_ = false;
    std::vector<std::size_t> pendingDataSetEnds_; // offsets in pending_ after each data set
    std::int64_t dataSetsWritten_ = 0;
    std::string name_;
    std::string pending_;
    std::string error_;
};

} // namespace kantrel::record
