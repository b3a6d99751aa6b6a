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

    // path empty: standard output. A file is created when it does not exist; an existing
    // one keeps its content until Begin, so that a run that never starts (no instrument)
    // leaves it as it was.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // The run starts: an existing file is emptied.
    bool Begin();
    // The run did not start: a file that Open created is removed again.
    void Abandon();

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
    bool created_ = false;
    std::string path_;
    std::vector<std::size_t> pendingDataSetEnds_; // offsets in pending_ after each data set
    std::int64_t dataSetsWritten_ = 0;
    std::string name_;
    std::string pending_;
    std::string error_;
};

} // namespace kantrel::record
