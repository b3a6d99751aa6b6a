// The flight recorder killed (SIGKILL) during a SAVE, at each of its system calls in
// turn, and right after the SAVE of a table that had wrapped: the next start offers
// exactly the data sets that no saved file holds, and saving the offer gives a file
// whose rows are what was measured.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "files/data_file_writer.h"
#include "recording/flight_recorder.h"
#include "recording/recording_recovery.h"
#include "measure/meas_data.h"
#include "settings/settings.h"
#include "support/file_writers.h"
#include "support/measurement_fixture.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;

constexpr int kMeasured = kDataListSize + 300; // the table keeps the newest 10240

// Keeps each data set's line as measured (its fields, behind a TAB) and passes it on.
class TeeSink : public DataSetSink {
public:
    TeeSink(DataSetSink& next, std::ostream& out) : next_(next), out_(out) {}
    void DataSetStored(const TMeasData& store, int row) override {
        const std::string line = FormatDataSetLine(store, 0, row);
        out_ << line.substr(line.find('\t')) << "\n";
        next_.DataSetStored(store, row);
    }

private:
    DataSetSink& next_;
    std::ostream& out_;
};

class FlightRecorderCrashTest : public testing::Test {
protected:
    // In a child: measures at 1 ms, with every data set recorded, then SAVE of the table
    // (the data file, then the recorder hears which data sets it holds), and dies. The
    // kill comes after `killAfter` system calls of the save, or after the whole save.
    void MeasureSaveAndDie(int killAfter) {
        std::atomic<bool> armed = false;
        std::atomic<int> calls = 0;
        const FileCalls hooked = test::CallsWithHook([&](std::string_view) {
            if (armed && ++calls == killAfter)
                raise(SIGKILL);
        });
        test::PortsScope scope;
        test::UseIdentityParameters();
        sampleRateIndex = 0;
        TMeasData store{1};
        store.SetAutoRecording(true);
        RecorderOptions options;
        options.folder = folder;
        options.calls = hooked;
        FlightRecorder recorder(options);
        std::ofstream measured(folder + "-measured.txt", std::ios::binary);
        TeeSink tee(recorder, measured);
        ports().dataSets = &tee;
        recorder.Start();
        for (int done = 0; done < kMeasured; done += 500) {
            const int count = std::min(500, kMeasured - done);
            for (int i = 0; i < count; ++i)
                test::PushSample(store, 0, static_cast<std::int16_t>((done + i) % 30000));
            store.ProcessSamples();
            scope.window.RunPosted();
        }
        measured.close();
        recorder.writer().WaitUntilWritten();

        armed = true;
        const SaveResult saved =
            SaveDataSetLines(folder + "-saved.txt", BuildDataSetLines(DataSetCaptions("N"), store, 0), hooked);
        if (saved)
            recorder.DataSetsSaved(store.MarkHeldDataSetsSaved());
        recorder.writer().WaitUntilWritten();
        test::WriteFileBytes(folder + "-done", "");
        raise(SIGKILL);
    }

    // True when the child got through the whole save before it was killed.
    bool RunChild(int killAfter) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove(folder + "-done", ignored);
        fs::remove(folder + "-saved.txt", ignored);
        fs::create_directories(folder);
        const pid_t pid = fork();
        if (pid == 0) {
            MeasureSaveAndDie(killAfter);
            _exit(1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        return fs::exists(folder + "-done");
    }

    std::string folder = test::IsolatedEnvironment::Root() + "/crash/recordings";
};

TEST_F(FlightRecorderCrashTest, NextStartOffersExactlyTheUnsavedDataSetsAndGivesThemBack) {
    const std::int64_t notInTheTable = kMeasured - kDataListSize;
    bool finished = false;
    for (int killAfter = 1; !finished; ++killAfter) {
        SCOPED_TRACE(killAfter);
        ASSERT_LT(killAfter, 100) << "the save never finished";
        finished = RunChild(killAfter);

        const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
        ASSERT_EQ(offer.recordings.size(), 1u);
        // A save that got through counts; one that did not leaves everything unsaved.
        const bool savedFileComplete =
            fs::exists(folder + "-saved.txt") &&
            std::count(std::istreambuf_iterator<char>(std::ifstream(folder + "-saved.txt").rdbuf()), {}, '\n') ==
                kDataListSize + 1;
        const LineRanges onlyOldest{{1, notInTheTable}};
        const LineRanges all{{1, kMeasured}};
        if (finished)
            EXPECT_EQ(offer.recordings[0].unsaved, onlyOldest);
        else
            EXPECT_TRUE(offer.recordings[0].unsaved == onlyOldest || offer.recordings[0].unsaved == all);
        if (offer.recordings[0].unsaved == onlyOldest) {
            EXPECT_TRUE(savedFileComplete) << "counted as saved before the file was";
        }

        // Giving them back: the rows are the measured ones, renumbered from 1.
        const std::string path = test::IsolatedEnvironment::Root() + "/crash/recovered.txt";
        const RecoverySave recovered = SaveRecovered(offer, path);
        ASSERT_TRUE(recovered.result) << recovered.result.error;
        std::ifstream measured(folder + "-measured.txt", std::ios::binary);
        std::string expectedBytes = BuildHeaderLine(DataSetCaptions("N"), 0) + "\r\n";
        std::string fields;
        for (std::int64_t number = 1; number <= offer.Count() && std::getline(measured, fields); ++number)
            expectedBytes += std::to_string(number) + fields + "\r\n";
        EXPECT_EQ(recovered.dataSets, offer.Count());
        EXPECT_TRUE(test::ReadFileBytes(path) == expectedBytes) << "recovered rows differ from the measured";
        EXPECT_TRUE(FindUnsavedRecordings(folder).empty());
    }
}

} // namespace
} // namespace kantrel
