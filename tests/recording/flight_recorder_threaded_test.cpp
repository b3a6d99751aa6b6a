// The flight recorder with its worker thread: every stored data set reaches a recording
// that LOAD opens, in order, past the wrap of the table and after clearing, with the
// instant it was measured; a full disk or an unwritable folder is reported once while
// measuring goes on; the next start offers what was not saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <sys/resource.h>

#include "core/date_time.h"
#include "files/data_file_reader.h"
#include "measure/meas_data.h"
#include "recording/flight_recorder.h"
#include "recording/recording_recovery.h"
#include "settings/settings.h"
#include "support/measurement_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/test_environment.h"

namespace kantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The header the recorder writes under identity parameters at sample rate index 0. Fields are TAB
// separated. HeaderChangeStartsANewRecording builds its other headers by replacing "(1ms)" and
// every "= N" in this text.
const std::string kHeader1ms = "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                               "[MinFilt] = N\t[MaxFilt] = N\t(1ms)";

// Passes each data set on to the recorder and keeps the line it must become (without
// its number, which belongs to the recording).
class TeeSink : public DataSetSink {
public:
    // Holds only a reference to the recorder. The fixture declares `tee` after `recorder`, so the
    // tee is destroyed first.
    explicit TeeSink(DataSetSink& next) : next_(next) {}
    void DataSetStored(const TMeasData& store, int row) override {
        // Only the first character of the formatted line is cut off. Expected() puts the
        // recording's own number, counted from 1, in front of what remains.
        tails.push_back(FormatDataSetLine(store, 0, row).substr(1));
        next_.DataSetStored(store, row);
    }
    // Forwarded so that a SAVE reported through ports().dataSets still reaches the recorder.
    void DataSetsSaved(const std::vector<SerialRange>& saved) override { next_.DataSetsSaved(saved); }
    // One entry per data set stored through the tee during the whole test, across recordings.
    // Expected() takes its `from`/`to` indices into this list.
    std::vector<std::string> tails;

private:
    DataSetSink& next_;
};

// The lines of a recording; each data line without the instant kept behind its number,
// which goes to `instants` when asked for.
std::vector<std::string> Lines(const std::string& path, std::vector<std::string>* instants = nullptr) {
    // The whole recording is read at once and split on CRLF.
    const std::string bytes = test::ReadFileBytes(path);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", at);
        // A last line with no CRLF is kept with "<torn>" appended. It can then never equal an
        // expected line, so a partly written line fails the comparison.
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(at) + "<torn>");
            break;
        }
        std::string line = bytes.substr(at, end - at);
        // A blank before the first TAB means the number field carries an instant after it. For
        // example, "12 <instant>\t..." gives "<instant>" and leaves "12\t...". Header lines have
        // no blank before their first TAB, so they pass unchanged.
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos && blank < line.find('\t')) {
            if (instants)
                instants->push_back(line.substr(blank + 1, line.find('\t') - blank - 1));
            line.erase(blank, line.find('\t') - blank);
        }
        lines.push_back(std::move(line));
        // Steps over the two bytes of the CRLF.
        at = end + 2;
    }
    return lines;
}

class FlightRecorderTest : public testing::Test {
protected:
    void SetUp() override {
        // Identity parameters and sample rate index 0 make the recorder write kHeader1ms. Tests
        // that change either expect a new header and a new recording.
        test::UseIdentityParameters();
        sampleRateIndex = 0;
        // With auto recording, every processed sample becomes a stored data set, which the tee and
        // recorder then see.
        store.SetAutoRecording(true);
        measData = &store; // its sample clock tells the instants
    }
    void TearDown() override {
        // Both are globals. Clearing them keeps a later test from reaching this fixture's
        // destroyed tee or store.
        ports().dataSets = nullptr;
        measData = nullptr;
    }

    RecorderOptions Options() {
        RecorderOptions options;
        options.folder = folder;
        // A zero pause lets the recorder try again at the next tick after a failure, which
        // RecordingGoesOnInANewFileWhenTheDiskWorksAgain depends on. The file size test sets an
        // hour instead.
        options.retryPause = 0ms;
        // `calls` is copied here. A test that hooks a call must change the fixture's `calls`
        // before it calls Options() or StartRecorder().
        options.calls = calls;
        return options;
    }
    FlightRecorder& StartRecorder(RecorderOptions options) {
        recorder = std::make_unique<FlightRecorder>(std::move(options));
        tee = std::make_unique<TeeSink>(*recorder);
        // From here every data set the store reports goes through the tee to the new recorder.
        ports().dataSets = tee.get();
        recorder->Start();
        // Waiting for the worker means whatever the start posts, such as a recovery offer, is in
        // the queue before the test goes on. OfferTexts() relies on this.
        recorder->writer().WaitUntilWritten();
        return *recorder;
    }
    FlightRecorder& StartRecorder() { return StartRecorder(Options()); }

    // One refresh tick that stores `count` data sets, then the hand-off that the window
    // runs right after the tick.
    void Tick(int count) {
        // Raw values run modulo 30000, so they stay inside the range of std::int16_t however many
        // samples a test pushes.
        for (int i = 0; i < count; ++i)
            test::PushSample(store, 0, static_cast<std::int16_t>(nextRaw++ % 30000));
        // Storing posts the hand-off to the window instead of passing data sets at once.
        // RunPosted() then runs it, as the real window would after the tick.
        store.ProcessSamples();
        scope.window.RunPosted();
    }
    void Record(int count) {
        // Splits into ticks of at most 500. For example, 1200 becomes ticks of 500, 500 and 200.
        for (; count > 0; count -= 500)
            Tick(std::min(count, 500));
    }

    std::vector<std::string> Recordings() const {
        std::vector<std::string> names;
        // A folder that does not exist gives an empty list instead of an exception. Only names
        // accepted by IsRecordingFileName count, so state files and other files are left out.
        if (fs::is_directory(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (IsRecordingFileName(entry.path().filename().string()))
                    names.push_back(entry.path().filename().string());
        // Tests treat index 0 as the first recording.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    // The lines a recording must hold: the header, then the given data sets numbered from 1.
    std::vector<std::string> Expected(const std::string& header, std::size_t from, std::size_t to) const {
        std::vector<std::string> lines{header};
        for (std::size_t i = from; i < to; ++i)
            lines.push_back(std::to_string(i - from + 1) + tee->tails[i]);
        return lines;
    }
    // What the recorder said about failures: boxes that stay until the operator closes them.
    std::vector<std::string> StatusTexts() {
        // Runs what the worker thread posted, so its messages reach the window first. Messages are
        // not cleared here, so counts add up over a test: SecondBacklogIsReportedToo expects 1,
        // then 2.
        scope.window.RunPosted();
        std::vector<std::string> texts;
        for (const auto& message : scope.window.Messages())
            if (message.caption == "WARNING")
                texts.push_back(message.text);
        return texts;
    }
    // SAVE of the table: the data sets it holds are saved.
    void SaveTable() { recorder->DataSetsSaved(store.MarkHeldDataSetsSaved()); }
    // Unlike StatusTexts(), this clears the window's messages after reading. Each call therefore
    // sees only what was posted since the previous call.
    std::vector<std::string> OfferTexts() {
        scope.window.RunPosted();
        std::vector<std::string> texts;
        for (const auto& message : scope.window.Messages())
            if (message.caption == "INFORMATION")
                texts.push_back(message.text);
        scope.window.messages.clear();
        return texts;
    }
    // Builds the offer a start should make for this folder, so that RecoveryMessage() gives the
    // exact text expected in the box.
    RecoveryOffer Offer(std::vector<UnsavedRecording> recordings) const {
        return {folder, std::move(recordings)};
    }

    // Declared first, so the window it holds outlives the recorder and the tee, which are
    // destroyed before it.
    test::PortsScope scope;
    TMeasData store{1};
    int nextRaw = 1;
    // One folder per test name, so no test finds another test's recordings or state.
    std::string folder = test::IsolatedEnvironment::Root() + "/" +
                         testing::UnitTest::GetInstance()->current_test_info()->name() + "/recordings";
    // The real system calls. Tests replace single members with wrappers that call the previous
    // ones.
    FileCalls calls = FileCalls::System();
    std::unique_ptr<FlightRecorder> recorder;
    std::unique_ptr<TeeSink> tee;
};

TEST_F(FlightRecorderTest, RecordingLoadsAsTheDataFileOfItsDataSets) {
    StartRecorder();
    Record(5);
    // Close() before reading, so everything the store handed over is written.
    recorder->Close();

    ASSERT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(Lines(PathOf(Recordings()[0])), Expected(kHeader1ms, 0, 5));
    DataFileReadOptions options;
    const DataFileContent loaded = LoadDataFile(PathOf(Recordings()[0]), options);
    EXPECT_EQ(loaded.stop, DataFileStop::EndOfFile);
    EXPECT_EQ(loaded.storedRows, 5);
    // Loading drops the blanks around "=": "[Value] = N" in the header comes back as "[Value]=N".
    EXPECT_EQ(loaded.captions[4], "[Value]=N");
    // Words lose their leading blanks on loading.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(loaded.rows[static_cast<std::size_t>(i)].subItems[3],
                  store.Row(i).meanText.substr(store.Row(i).meanText.find_first_not_of(' ')));
}

// A run over the change to summer time, one data set a millisecond from 01:59:59.500 local
// time: the texts go on in the offset of the start (the sample clock's), the kept instants
// in the offset then in force, one millisecond apart in UTC throughout.
TEST_F(FlightRecorderTest, EachDataSetKeepsTheInstantItWasMeasuredAcrossAChangeOfTheClocks) {
    test::ScopedTimeZone berlin("Europe/Berlin");
    // The sample clock starts 500 ms before a local change to summer time. Offset 3600 seconds is
    // +01:00.
    store.clockStart = EncodeDateTime({2026, 3, 29, 1, 59, 59, 500});
    store.clockStartUtcOffset = 3600;
    StartRecorder();
    Record(1000);
    recorder->Close();

    std::vector<std::string> instants;
    ASSERT_EQ(Lines(PathOf(Recordings().at(0)), &instants), Expected(kHeader1ms, 0, 1000));
    ASSERT_EQ(instants.size(), 1000u);
    // Worked through: k = 1 gives .501 at +01:00, k = 499 gives .999, and k = 500 gives
    // 03:00:00.000 at +02:00, one millisecond later in UTC.
    for (int k = 1; k <= 1000; ++k) {
        SCOPED_TRACE(k);
        // The clocks go from 02:00 to 03:00 at 01:00 UTC, the 500th millisecond.
        const std::string expected = k < 500 ? fmt::format("2026-03-29T01:59:59.{:03}+01:00", 500 + k)
                                             : fmt::format("2026-03-29T03:00:00.{:03}+02:00", k - 500);
        ASSERT_EQ(instants[static_cast<std::size_t>(k - 1)], expected);
    }
    DataFileReadOptions options;
    // Only lines ending in CRLF are loaded.
    options.completeLinesOnly = true;
    const DataFileContent loaded = LoadDataFile(PathOf(Recordings()[0]), options);
    EXPECT_EQ(loaded.stop, DataFileStop::EndOfFile) << "LOAD passes over the instants";
    EXPECT_EQ(loaded.storedRows, 1000);
    // Row 600 is data set 601: 01:59:59.500 plus 601 ms is 02:00:00.101. Its text stays in +01:00,
    // although local time then reads 03:00.
    EXPECT_EQ(loaded.rows[600].subItems[1], "02:00:00") << "the texts stay in the offset of the start";
}

TEST_F(FlightRecorderTest, EachRecordingKeepsARunIdOfItsOwnInItsState) {
    StartRecorder();
    Tick(2);
    // A different averaging time gives a different header, and so a second recording with its own
    // state file.
    sampleRateIndex = 1; // another header: a second recording
    Tick(2);
    recorder->writer().WaitUntilWritten();
    ASSERT_EQ(Recordings().size(), 2u);
    const std::string first = ReadRunId(folder, Recordings()[0]);
    const std::string second = ReadRunId(folder, Recordings()[1]);
    // Each run id is 16 characters long and accepted by IsRunId.
    EXPECT_TRUE(IsRunId(first) && first.size() == 16) << first;
    EXPECT_TRUE(IsRunId(second) && second.size() == 16) << second;
    EXPECT_NE(first, second);
    SaveTable(); // the states are written again: the run ids stay
    recorder->Close();
    EXPECT_EQ(ReadRunId(folder, Recordings()[0]), first);
    EXPECT_EQ(ReadRunId(folder, Recordings()[1]), second);
    EXPECT_EQ(ParseRecordingState(test::ReadFileBytes(PathOf(StateFileName(Recordings()[0])))),
              (LineRanges{{1, 2}}));
}

TEST_F(FlightRecorderTest, KeepsEveryDataSetPastTheWrapAndAfterClearing) {
    StartRecorder();
    Record(3000);
    // The row dropped from the table was already recorded. Expected below still counts it.
    store.DropLastRow(); // CLR LAST
    Record(3000);
    store.ClearDataList(); // CLR ALL
    // 10 more than the table holds, so it wraps. Clearing and wrapping remove nothing from the
    // recording: all 16250 lines stay in one file.
    Record(kDataListSize + 10);
    ASSERT_TRUE(store.IsDataListWrapped());
    recorder->Close();

    ASSERT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(Lines(PathOf(Recordings()[0])), Expected(kHeader1ms, 0, 6000 + kDataListSize + 10));
}

TEST_F(FlightRecorderTest, EachTickIsHandedOverOnceAndFlushedToTheDisk) {
    std::atomic<int> syncs = 0;
    // Counts data flushes while still calling the real one.
    calls.fdatasync = [&syncs](int fd) {
        ++syncs;
        return ::fdatasync(fd);
    };
    StartRecorder();
    for (int tick = 1; tick <= 3; ++tick) {
        SCOPED_TRACE(tick);
        for (int i = 0; i < 100; ++i)
            test::PushSample(store, 0, static_cast<std::int16_t>(nextRaw++));
        store.ProcessSamples();
        // 100 data sets give a single posted hand-off, not one per data set.
        EXPECT_EQ(scope.window.posted.size(), 1u); // one hand-off for the whole tick
        const int syncsBefore = syncs;
        scope.window.RunPosted();
        recorder->writer().WaitUntilWritten();
        // At least one flush for each hand-off, so a tick's lines are on the disk once the writer
        // is idle.
        EXPECT_GE(syncs, syncsBefore + 1);
        EXPECT_EQ(Lines(PathOf(Recordings()[0])),
                  Expected(kHeader1ms, 0, static_cast<std::size_t>(100 * tick)));
    }
    recorder->Close(); // before `syncs` goes
}

TEST_F(FlightRecorderTest, NewRecordingAndItsStateReachTheDiskBeforeItsLines) {
    // What a power cut would keep: each file and folder as of its last flush.
    std::mutex mutex;
    std::map<int, std::string> opened;
    std::vector<std::string> events;
    calls.open = [&](const char* path, int flags, mode_t mode) {
        const int fd = ::open(path, flags, mode);
        std::lock_guard lock(mutex);
        // Maps each descriptor to the file name it was opened with. A reused descriptor takes the
        // newer name.
        opened[fd] = fs::path(path).filename().string();
        events.push_back("open " + opened[fd]);
        return fd;
    };
    // openat gets a name relative to the folder's descriptor. The folder itself is opened by path,
    // which is how "sync recordings" is recorded.
    calls.openat = [&](int folder, const char* name, int flags, mode_t mode) {
        const int fd = ::openat(folder, name, flags, mode);
        std::lock_guard lock(mutex);
        opened[fd] = name;
        events.push_back("open " + opened[fd]);
        return fd;
    };
    calls.fdatasync = [&](int fd) {
        std::lock_guard lock(mutex);
        events.push_back("sync " + opened[fd]);
        return ::fdatasync(fd);
    };
    calls.fsync = [&](int fd) {
        std::lock_guard lock(mutex);
        events.push_back("sync " + opened[fd]);
        return ::fsync(fd);
    };
    StartRecorder();
    Tick(3);
    recorder->Close();

    // The recording's name is on the disk, then its state, then its lines. Each file is
    // written under a temporary name (".<name>.<random>.tmp") that is renamed to its own.
    const std::string name = Recordings().at(0);
    const std::string state = StateFileName(name);
    // The new file's temporary name is created and the folder flushed. Then the state file is
    // written, flushed and named with a second folder flush, and only then are the recording's
    // lines flushed.
    const std::vector<std::string> order = {"open ." + name + ".",  "sync recordings", "open ." + state + ".",
                                            "sync ." + state + ".", "sync recordings", "sync ." + name + "."};
    auto from = events.begin();
    for (const std::string& step : order) {
        // Each step is searched for after the previous match, so the steps must come in this
        // order. Other events may fall between them.
        from = std::find_if(from, events.end(), [&](const std::string& e) { return e.starts_with(step); });
        ASSERT_NE(from, events.end()) << step << " missing in order:\n" << testing::PrintToString(events);
        ++from;
    }
}

TEST_F(FlightRecorderTest, HeaderChangeStartsANewRecording) {
    StartRecorder();
    Record(3);
    // Another averaging time: "(2ms)" in the header.
    sampleRateIndex = 1; // another averaging time
    Record(2);
    // Another unit, before the previous data sets were handed over.
    for (int i = 0; i < 2; ++i)
        test::PushSample(store, 0, 7);
    // These two data sets are stored under the 2 ms header, but their hand-off is not run before
    // the unit changes.
    store.ProcessSamples();
    deviceParameters.unitText = "kN";
    test::PushSample(store, 0, 8);
    // Data set 8 is stored after the unit change. The recordings show that the header goes by when
    // each data set was stored, not when it was handed over: 3 to 6 under "N", 7 under "kN".
    store.ProcessSamples();
    scope.window.RunPosted();
    recorder->Close();

    std::string header2ms = kHeader1ms;
    // Five characters: "(1ms)" becomes "(2ms)".
    header2ms.replace(header2ms.find("(1ms)"), 5, "(2ms)");
    std::string headerKN = header2ms;
    // Replaces every "= N" with "= kN". The new text no longer contains "= N", so the loop ends.
    for (std::size_t at; (at = headerKN.find("= N")) != std::string::npos;)
        headerKN.replace(at, 3, "= kN");
    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(Lines(PathOf(names[0])), Expected(kHeader1ms, 0, 3));
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(header2ms, 3, 7));
    EXPECT_EQ(Lines(PathOf(names[2])), Expected(headerKN, 7, 8));
}

TEST_F(FlightRecorderTest, AnotherInstrumentStartsARecordingOfItsOwn) {
    const std::string before = deviceParameters.deviceSerial;
    // Another serial, with unit and averaging time unchanged, still starts a new recording.
    deviceParameters.deviceSerial = "D731-0001";
    StartRecorder();
    Record(3);
    deviceParameters.deviceSerial = "D731-0002"; // same unit, same averaging time
    Record(2);
    recorder->Close();
    // The serial is a global, so the previous one is put back for later tests.
    deviceParameters.deviceSerial = before;

    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Lines(PathOf(names[0])), Expected(kHeader1ms, 0, 3));
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(kHeader1ms, 3, 5));
}

// Each recording names one part, station and operator in its state: another part (the
// Tests window's, typed during a run) begins a new recording, the same one goes on in it.
TEST_F(FlightRecorderTest, AnotherPartStartsARecordingOfItsOwnAndEachStateNamesItsPart) {
    RecordingTrace trace{"P-1", "bench-3", "anna"};
    RecorderOptions options = Options();
    // The lambda reads `trace` by reference, so the part changed below is seen at the next data
    // set.
    options.trace = [&trace] { return trace; };
    StartRecorder(std::move(options));
    Record(3);
    trace.part = "P-2";
    Record(2);
    // Still part P-2, so the second recording takes this data set too and holds data sets 3 to 5.
    Tick(1); // the same part: the same recording
    recorder->Close();

    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Lines(PathOf(names[0])), Expected(kHeader1ms, 0, 3));
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(kHeader1ms, 3, 6));
    EXPECT_EQ(ReadRecordingTrace(folder, names[0]), (RecordingTrace{"P-1", "bench-3", "anna"}));
    EXPECT_EQ(ReadRecordingTrace(folder, names[1]), (RecordingTrace{"P-2", "bench-3", "anna"}));
}

TEST_F(FlightRecorderTest, CloseWritesWhatWasNotYetHandedOver) {
    StartRecorder();
    Record(4);
    for (int i = 0; i < 3; ++i)
        test::PushSample(store, 0, 5);
    store.ProcessSamples(); // the hand-off is still waiting in the event queue
    // Close() writes data sets that were stored but not yet handed over, so all 7 are in the
    // recording.
    recorder->Close();
    ASSERT_EQ(Recordings().size(), 1u);
    EXPECT_EQ(Lines(PathOf(Recordings()[0])), Expected(kHeader1ms, 0, 7));
    scope.window.RunPosted(); // the late hand-off finds a closed recorder
}

// Puts RLIMIT_FSIZE in place for the life of the scope; writes beyond it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
        // process. The limit covers every file this process writes while the scope lives.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the previous limit and signal handler in the order that undoes the constructor.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(FlightRecorderTest, FullDiskOrUnwritableFolderIsReportedOnceAndMeasuringGoesOn) {
    // Gives a generic callable that fits any of the hooked call signatures. It sets `errno` and
    // returns -1 without calling the system.
    const auto failWith = [](int error) {
        return [error](auto&&...) -> int {
            errno = error;
            return -1;
        };
    };
    const struct Case {
        const char* name;
        std::function<void(FileCalls&, std::string& folder)> breakDisk;
        const char* cause;
    } cases[] = {
        {"disk full", [&](FileCalls& c, std::string&) { c.write = failWith(ENOSPC); },
         "No space left on device"},
        {"disk full after a header",
         [](FileCalls& c, std::string&) {
             c.write = [write = c.write](int fd, const void* data, std::size_t size) -> ssize_t {
                 // Small writes go through and larger ones fail, so the failure comes after the
                 // file has been created.
                 if (size > 200) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return write(fd, data, size);
             };
         },
         "No space left on device"},
        {"read-only folder",
         [](FileCalls& c, std::string&) {
             c.openat = [openat = c.openat](int folder, const char* name, int flags, mode_t mode) {
                 // Opens without O_CREAT still work, so existing files can be read. Only creating
                 // fails.
                 if ((flags & O_CREAT) == 0)
                     return openat(folder, name, flags, mode);
                 errno = EROFS;
                 return -1;
             };
         },
         "Read-only file system"},
        {"folder that cannot be created", [&](FileCalls& c, std::string&) { c.mkdir = failWith(EACCES); },
         "Permission denied"},
        {"folder below a file",
         [](FileCalls&, std::string& folder) {
             // A file stands where a folder must be, so creating the recordings folder below it
             // fails with ENOTDIR.
             test::WriteFileBytes(folder + "-file", "x");
             folder += "-file/recordings";
         },
         "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scope.window.messages.clear();
        // The suffix is added to the fixture's folder, so each case starts in a folder of its own.
        // The suffixes add up from case to case.
        folder += std::string("-") + c.name;
        RecorderOptions options = Options();
        c.breakDisk(options.calls, options.folder);
        StartRecorder(options);
        // No message at start: a message is expected only once a data set has been lost.
        EXPECT_TRUE(StatusTexts().empty()) << "said before a data set is lost";
        const int before = store.GetDataListPos();
        for (int tick = 0; tick < 3; ++tick)
            Tick(50);
        recorder->writer().WaitUntilWritten();
        // The store took all 150 data sets of the three ticks although none reached the disk.
        EXPECT_EQ(store.GetDataListPos(), before + 150);

        const std::vector<std::string> texts = StatusTexts();
        // Three failing ticks give exactly one message.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.cause), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("Measuring goes on"), std::string::npos) << texts[0];
        EXPECT_TRUE(Recordings().empty()) << "no recording without data sets is left";
        recorder->Close();
        recorder.reset();
    }
}

// An exception in the writer's thread (here: no memory in the middle of a write) is said
// like any other failure of the recording, and measuring goes on: it does not end the
// program with its data.
TEST_F(FlightRecorderTest, AnExceptionInTheWriterIsSaidAndMeasuringGoesOn) {
    std::atomic<bool> armed = false;
    // The exchange clears the flag, so exactly one write throws and every later one goes to the
    // real write.
    calls.write = [&armed, write = calls.write](int fd, const void* data, std::size_t size) -> ssize_t {
        if (armed.exchange(false))
            throw std::bad_alloc();
        return write(fd, data, size);
    };
    StartRecorder(Options());
    armed = true;
    Tick(10);
    recorder->writer().WaitUntilWritten();
    const int before = store.GetDataListPos();
    Tick(10);
    recorder->writer().WaitUntilWritten();
    // The tick after the exception is still stored in full.
    EXPECT_EQ(store.GetDataListPos(), before + 10);
    const std::vector<std::string> texts = StatusTexts();
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    EXPECT_NE(texts[0].find("Recording to disk stopped"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("Measuring goes on"), std::string::npos) << texts[0];
    recorder->Close();
}

TEST_F(FlightRecorderTest, FileSizeLimitLeavesAWholeRecordingAndOneMessage) {
    RecorderOptions options = Options();
    // An hour's pause keeps the recorder from trying again before the test ends.
    options.retryPause = 1h;
    StartRecorder(options);
    {
        const FileSizeLimit limit(4096);
        for (int tick = 0; tick < 5; ++tick)
            Tick(40);
        recorder->writer().WaitUntilWritten();
    }
    // All five ticks of 40 were stored, whatever the recorder could write.
    EXPECT_EQ(store.GetDataListPos(), 199);
    const std::vector<std::string> texts = StatusTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("File too large"), std::string::npos) << texts[0];

    // The whole ticks that fitted are there, and nothing torn.
    ASSERT_EQ(Recordings().size(), 1u);
    const std::vector<std::string> lines = Lines(PathOf(Recordings()[0]));
    ASSERT_GE(lines.size(), 41u);
    // Only whole ticks: for example, 81 lines are the header and two ticks of 40.
    EXPECT_EQ((lines.size() - 1) % 40, 0u);
    EXPECT_EQ(lines, Expected(kHeader1ms, 0, lines.size() - 1));
}

TEST_F(FlightRecorderTest, RecordingGoesOnInANewFileWhenTheDiskWorksAgain) {
    std::atomic<bool> full = false;
    const auto write = calls.write;
    calls.write = [&full, write](int fd, const void* data, std::size_t size) -> ssize_t {
        if (full) {
            errno = ENOSPC;
            return -1;
        }
        return write(fd, data, size);
    };
    StartRecorder();
    Tick(10);
    recorder->writer().WaitUntilWritten();
    // Every write fails during the second tick, so its 10 data sets cannot be written.
    full = true;
    Tick(10);
    recorder->writer().WaitUntilWritten();
    full = false;
    Tick(10);
    recorder->Close();

    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Lines(PathOf(names[0])), Expected(kHeader1ms, 0, 10));
    // Once writes work again, the next tick starts a new recording with data sets 20 to 29. The 10
    // lost during the failure are counted as dropped.
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(kHeader1ms, 20, 30));
    EXPECT_EQ(recorder->writer().DroppedDataSets(), 10);
    // The failure and the recovery after it give one message in all.
    EXPECT_EQ(StatusTexts().size(), 1u);
}

TEST_F(FlightRecorderTest, SlowDiskMakesTheRecorderDropRatherThanWait) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> armed = false;
    const auto write = calls.write;
    calls.write = [&, write](int fd, const void* data, std::size_t size) -> ssize_t {
        // The first write after arming blocks until the test releases it. The worker is held while
        // the test stores more ticks.
        if (armed.exchange(false)) {
            entered.set_value();
            released.wait();
        }
        return write(fd, data, size);
    };
    RecorderOptions options = Options();
    // A small limit, so that two ticks waiting in the queue are more than it allows.
    options.maxQueuedBytes = 1000;
    StartRecorder(options);
    armed = true;
    Tick(10); // the worker takes it and hangs in its first write
    entered.get_future().wait();
    Tick(10); // queued
    Tick(10); // beyond the limit: dropped, and the tick goes on
    // Releasing the worker lets it write the held tick and the queued tick.
    release.set_value();
    recorder->writer().WaitUntilWritten();
    Tick(10);
    recorder->Close();

    const std::vector<std::string> names = Recordings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Lines(PathOf(names[0])), Expected(kHeader1ms, 0, 20));
    // The first recording holds the held and queued ticks, 0 to 19. After the dropped tick, 20 to
    // 29, recording goes on in a new file from 30.
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(kHeader1ms, 30, 40));
    EXPECT_EQ(recorder->writer().DroppedDataSets(), 10);
    const std::vector<std::string> texts = StatusTexts();
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    // The message about the backlog is one warning, shown once.
    EXPECT_NE(texts[0].find("cannot keep up"), std::string::npos) << texts[0];
}

TEST_F(FlightRecorderTest, NextStartOffersExactlyTheDataSetsThatWereNotSaved) {
    const struct Case {
        const char* name;
        const char* run;    // S: a tick that stores one data set, W: a tick that wraps the
                            // table, V: SAVE of the table, C: CLR ALL, L: CLR LAST
        LineRanges offered; // empty: no box
    } cases[] = {
        {"nothing saved", "SSS", {{1, 3}}},
        {"all saved", "SSSV", {}},
        {"stored after the save", "SSVSS", {{3, 4}}},
        {"saved twice", "SVSV", {}},
        {"nothing stored", "", {}},
        {"cleared, then saved", "SSCSV", {{1, 2}}},
        {"last one cleared, then saved", "SSSLV", {{3, 3}}},
        // 15 + 10240 recorded, the table holds the newest 10240.
        {"saved after the table wrapped", "SSSSSSSSSSSSSSSWV", {{1, 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so each second start finds only that case's recording.
        folder = test::IsolatedEnvironment::Root() + "/offer-" + c.name;
        // Clears rows left by the previous case so that its SAVE does not mark them.
        store.ClearDataList();
        StartRecorder();
        for (const char* action = c.run; *action; ++action)
            switch (*action) {
            case 'S':
                Tick(1);
                break;
            case 'W':
                Record(kDataListSize);
                break;
            case 'V':
                SaveTable();
                break;
            case 'C':
                store.ClearDataList();
                break;
            case 'L':
                store.DropLastRow();
                break;
            }
        recorder->Close();
        // Discards anything the first start posted, so only the second start's box is checked.
        OfferTexts();

        // The next start: it is the one that must offer what the first run did not save.
        StartRecorder();
        const std::vector<std::string> texts = OfferTexts();
        if (c.offered.empty()) {
            EXPECT_TRUE(texts.empty()) << testing::PrintToString(texts);
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], RecoveryMessage(Offer({{Recordings().at(0), c.offered}})));
        }
        recorder->Close();
    }
}

TEST_F(FlightRecorderTest, LoadedRowsSavedAreNoSaveOfTheMeasuredOnes) {
    StartRecorder();
    Record(5);
    // LOAD of another file replaces the table with rows that were not measured here.
    store.ClearDataList();
    DataFileContent loaded;
    DataFileReadOptions options;
    loaded = ParseDataFile(kHeader1ms + "\r\n1\t09.12.2025\t12:00:00\t000\t1\t1\t1\t1\t1\r\n", options);
    ApplyToStore(loaded, store);
    ASSERT_EQ(store.GetDataSetCount(), 1);
    // Loaded rows are not counted as unsaved data sets.
    EXPECT_FALSE(store.HoldsUnsavedDataSets());
    SaveTable();
    recorder->Close();
    StartRecorder();
    const std::vector<std::string> texts = OfferTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The SAVE of the loaded row marks nothing saved, so all five measured data sets are offered.
    EXPECT_EQ(texts[0], RecoveryMessage(Offer({{Recordings().at(0), {{1, 5}}}})));
}

TEST_F(FlightRecorderTest, OfferStaysUntilTheDataSetsAreSaved) {
    StartRecorder();
    Tick(2);
    recorder->Close();
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        RecoveryOffer offered;
        RecorderOptions options = Options();
        // The offer is caught here instead of shown as a box.
        options.offer = [&offered](RecoveryOffer offer) { offered = std::move(offer); };
        StartRecorder(options); // "Later", or a start that failed before it could show the box
        recorder->Close();
        // Each start offers the same two data sets. Offering alone does not mark them saved.
        ASSERT_EQ(offered.Count(), 2);
    }
    const RecoveryOffer offer{folder, FindUnsavedRecordings(folder)};
    // Saving the recovered data sets marks them saved, so the next start offers nothing.
    ASSERT_TRUE(SaveRecovered(offer, test::IsolatedEnvironment::Root() + "/recovered.txt").result);
    StartRecorder();
    EXPECT_TRUE(OfferTexts().empty());
    // The recording stays in the folder after its data sets are saved.
    EXPECT_EQ(Recordings().size(), 1u); // still there for LOAD
}

TEST_F(FlightRecorderTest, ProgramsSideBySideKeepTheirOwnBookkeeping) {
    // Run A records 100 data sets and never saves; run B, started meanwhile, saves all of
    // its own and ends last.
    StartRecorder();
    Record(100);
    recorder->writer().WaitUntilWritten();
    TMeasData other{1};
    other.SetAutoRecording(true);
    // A second recorder in the same folder, as another program running meanwhile would have. It
    // keeps the state of its own recordings.
    FlightRecorder second(Options());
    second.Start();
    second.writer().WaitUntilWritten();
    // A's recording is being written, so B's start does not offer it.
    EXPECT_TRUE(OfferTexts().empty()) << "A is running: nothing of it is a leftover";
    ports().dataSets = &second;
    for (int i = 0; i < 30; ++i)
        test::PushSample(other, 0, 9);
    other.ProcessSamples();
    // B's hand-off is called directly, and ports() are then set back to the tee for A.
    second.HandOff();
    ports().dataSets = tee.get();
    const std::string nameA = Recordings().at(0);
    recorder->Close();
    // B saves all it measured, so only A's 100 data sets remain unsaved.
    second.DataSetsSaved(other.MarkHeldDataSetsSaved());
    second.Close();

    StartRecorder();
    const std::vector<std::string> texts = OfferTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], RecoveryMessage(Offer({{nameA, {{1, 100}}}})));
}

TEST_F(FlightRecorderTest, RecordingThatAnotherRunningProgramWritesIsNotOffered) {
    StartRecorder();
    Tick(2);
    recorder->writer().WaitUntilWritten();
    FlightRecorder second(Options());
    second.Start();
    second.writer().WaitUntilWritten();
    scope.window.RunPosted();
    // A recording that another running recorder is writing gives no message at all, and it is not
    // removed.
    EXPECT_TRUE(scope.window.messages.empty());
    EXPECT_EQ(Recordings().size(), 1u);
}

TEST_F(FlightRecorderTest, CrashedRunIsOfferedWithItsCompleteLines) {
    fs::create_directories(folder);
    const std::string name = "recording-2025-12-09_12-00-00-000Z.txt";
    test::WriteFileBytes(PathOf(name), kHeader1ms + "\r\n1\ta\r\n2\tb\r\n3\t09.12");
    test::WriteFileBytes(PathOf(StateFileName(name)), "[Recording]\nSavedLines=\n");
    // An older version's record of its run is still read.
    const std::string older = "recording-2025-12-08_12-00-00-000.txt";
    test::WriteFileBytes(PathOf(older), kHeader1ms + "\r\n1\ta\r\n2\tb\r\n3\tc\r\n");
    test::WriteFileBytes(PathOf("last-run.ini"),
                         "[LastRun]\nFiles=1\nFile1=" + older + "\nSavedFile=" + older + "\nSavedLines=1\n");
    StartRecorder();
    const std::vector<std::string> texts = OfferTexts();
    ASSERT_EQ(texts.size(), 1u);
    // Both recordings go into one message, the older first.
    EXPECT_EQ(texts[0], RecoveryMessage(Offer({{older, {{2, 3}}}, {name, {{1, 2}}}})));
}

TEST_F(FlightRecorderTest, SecondBacklogIsReportedToo) {
    std::atomic<int> hold = 0;
    std::promise<void> entered[2], release[2];
    std::shared_future<void> released[2] = {release[0].get_future().share(), release[1].get_future().share()};
    const auto write = calls.write;
    calls.write = [&, write](int fd, const void* data, std::size_t size) -> ssize_t {
        // `hold` picks which promise pair the next write uses. The exchange back to 0 means only
        // one write per round blocks.
        if (const int i = hold.exchange(0); i > 0) {
            entered[i - 1].set_value();
            released[i - 1].wait();
        }
        return write(fd, data, size);
    };
    RecorderOptions options = Options();
    options.maxQueuedBytes = 1000;
    StartRecorder(options);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        hold = round;
        Tick(10);
        entered[round - 1].get_future().wait();
        Tick(10);
        Tick(10); // dropped
        release[round - 1].set_value();
        recorder->writer().WaitUntilWritten();
        Tick(10);
        recorder->writer().WaitUntilWritten();
        // StatusTexts() does not clear messages, so the count grows by one per round: the second
        // backlog gives a message of its own.
        EXPECT_EQ(StatusTexts().size(), static_cast<std::size_t>(round));
    }
    recorder->Close();
}

TEST_F(FlightRecorderTest, LimitsNeverRemoveTheRecordingInUseOrTheOneOffered) {
    fs::create_directories(folder);
    const std::string old = "recording-2020-01-01_00-00-00-000.txt";
    const std::string offered = "recording-2021-01-01_00-00-00-000.txt";
    test::WriteFileBytes(PathOf(old), kHeader1ms + "\r\n1\ta\r\n");
    test::WriteFileBytes(PathOf(offered), kHeader1ms + "\r\n1\ta\r\n");
    test::WriteFileBytes(PathOf(StateFileName(offered)), "[Recording]\nSavedLines=\n");
    RecorderOptions options = Options();
    // A limit of one byte, so every recording is over it and a trim is tried after each write.
    options.limits.maxBytes = 1; // everything is too much
    options.trimEveryBytes = 1;
    StartRecorder(options);
    Record(20);
    recorder->writer().WaitUntilWritten();

    SaveTable(); // what this run saved may go now; what it did not save stays
    Record(20);
    recorder->writer().WaitUntilWritten();
    const std::vector<std::string> names = Recordings();
    // Of the three recordings, only the old one without a state file is removed. The offered one
    // and the one in use stay, and the one in use keeps all 40 lines.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], offered);
    EXPECT_EQ(Lines(PathOf(names[1])), Expected(kHeader1ms, 0, 40));
}

TEST_F(FlightRecorderTest, SettingsSwitchTheRecorderAndSetItsFolder) {
    settings.FlightRecorder = false;
    // With the setting off, no recorder is started.
    EXPECT_EQ(StartFlightRecorder(), nullptr);

    settings.FlightRecorder = true;
    std::unique_ptr<FlightRecorder> started = StartFlightRecorder();
    ASSERT_NE(started, nullptr);
    ports().dataSets = started.get();
    Tick(3);
    started->Close();
    folder = *RecordingsFolderPath();
    // The folder lies below the isolated test home, at .local/share/kantrel731/recordings.
    EXPECT_EQ(folder, test::IsolatedEnvironment::Root() + "/home/.local/share/kantrel731/recordings");
    ASSERT_EQ(Recordings().size(), 1u);
    // The header and the three data sets of the tick.
    EXPECT_EQ(Lines(PathOf(Recordings()[0])).size(), 4u);
}

} // namespace
} // namespace kantrel
