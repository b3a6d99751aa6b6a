// Saving, loading and exporting data sets from the window, and its language: the file
// dialogs and boxes are answered by fakes, the instrument is the fixture's store.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "device/connection.h"
#include "files/data_file_writer.h"
#include "form_fixture.h"
#include "measure/meas_data.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "support/test_environment.h"
#include "support/workbook_reader.h"
#include "ui/data_file_load.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/kantrel_application.h"

namespace kantrel::test {
namespace {

namespace fs = std::filesystem;

// Three data sets, 1.5 s apart from the first to the second, as a comma locale writes them.
const std::string kThreeDataSets =
    "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t[MinFilt] = N\t[MaxFilt] = N"
    "\t(100ms)\r\n"
    "1\t09.12.2025\t12:00:00\t000\t 1,5\t 1,0\t 2,0\t 1,1\t 1,9\r\n"
    "2\t09.12.2025\t12:00:01\t500\t 2,5\t 2,0\t 3,0\t 2,1\t 2,9\r\n"
    "3\t09.12.2025\t12:00:03\t000\t-3,5\t-4,0\t-3,0\t-3,9\t-3,1\r\n";

class FilesTest : public FormTest {
protected:
    // Tests of this program may also run in one process: each starts without the files of
    // the one before.
    FilesTest() {
        std::error_code ignored;
        fs::remove(ChoiceFile(), ignored);
        fs::remove_all(Folder(), ignored);
        languageIndex = 0;
    }
    // The real window: its save writes files (the fixture's window only counts saves).
    ui::TForm1& StartRealForm() {
        form = std::make_unique<ui::TForm1>();
        windowPort = std::make_unique<ui::FormWindowPort>(*form);
        ports().window = windowPort.get();
        form->FormShow();
        return *form;
    }
    ui::TForm1& Connected() {
        StartRealForm();
        AttachInstrument();
        return *form;
    }
    void SingleShot(std::int16_t raw) {
        form->ButtonSingleShot->click();
        FeedAndTick(1, raw);
    }
    static std::string Folder() { return IsolatedEnvironment::Root() + "/files"; }
    static std::string PathOf(const std::string& name) { return Folder() + "/" + name; }
    std::string WriteDataFile(const std::string& name, const std::string& bytes) {
        WriteFileBytes(PathOf(name), bytes);
        return PathOf(name);
    }
    void Load(const std::string& path) {
        boxes.openAnswer = QString::fromStdString(path);
        form->loadFromFileClick();
    }
    void Save(const std::string& path) {
        fs::create_directories(Folder());
        boxes.saveAnswer = QString::fromStdString(path);
        form->saveToFileClick();
    }
    std::vector<double> Xs(int slot) const {
        std::vector<double> xs;
        QCPGraph* graph = form->Chart1->Series(slot);
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
            xs.push_back(it->key);
        return xs;
    }
    std::vector<double> Ys(int slot) const {
        std::vector<double> ys;
        QCPGraph* graph = form->Chart1->Series(slot);
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
            ys.push_back(it->value);
        return ys;
    }
    static std::string LanguageFile() { return LanguageFilePath().value(); }
    // The choice is the key "Lang" of the settings file.
    static std::string ChoiceFile() { return IsolatedEnvironment::PerUserConfigFile("731config.ini"); }
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// --- Save ---

TEST_F(FilesTest, SaveWritesHeaderAndOneLinePerDataSetWithCrLf) {
    ui::TForm1& f = Connected();
    SingleShot(10);
    SingleShot(20);
    const std::string path = PathOf("two.txt");
    Save(path);
    EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;
    const std::string bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    const auto lines = LinesOf(bytes);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Number\t[Date]\t[Time]\t[Diff] = ms\t[Value] = N\t[Min] = N\t[Max] = N\t"
                        "[MinFilt] = N\t[MaxFilt] = N\t(100ms)");
    for (int line = 1; line <= 2; ++line) {
        SCOPED_TRACE(line);
        QStringList cells;
        for (int c = 0; c < ui::DataSetListModel::kColumns; ++c)
            cells.append(f.listModel->Cell(line - 1, c));
        EXPECT_EQ(lines[static_cast<std::size_t>(line)], cells.join(QLatin1Char('\t')).toStdString());
    }
}

// An empty table is said before the operator has been made to pick a file for nothing.
TEST_F(FilesTest, SaveWithoutDataSetsOrCancelledWritesNothing) {
    struct Case {
        const char* name;
        bool dataSet;
        bool answerDialog;
        std::vector<Box> expected;
        int fileDialogs;
    } cases[] = {
        {"empty table", false, true, {{"No valid data sets available", "Error"}}, 0},
        {"cancelled", true, false, {}, 1},
    };
    Connected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dataSet)
            SingleShot(10);
        boxes.messages.clear();
        boxes.saveDialogs = 0;
        const std::string path = PathOf(c.name);
        Save(c.answerDialog ? path : std::string());
        EXPECT_EQ(boxes.messages, c.expected);
        EXPECT_EQ(boxes.saveDialogs, c.fileDialogs);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(FilesTest, SaveAfterClearAllShowsTheEmptyTableMessage) {
    ui::TForm1& f = Connected();
    SingleShot(10);
    f.ClrAllClick();
    Save(PathOf("cleared.txt"));
    EXPECT_EQ(boxes.messages, (std::vector<Box>{{"No valid data sets available", "Error"}}));
    EXPECT_FALSE(fs::exists(PathOf("cleared.txt")));
}

TEST_F(FilesTest, FailedSaveNamesTheFileAndKeepsTheOldOne) {
    Connected();
    for (int i = 0; i < 3; ++i)
        SingleShot(static_cast<std::int16_t>(100 + i));
    const std::string path = WriteDataFile("old.txt", "old\r\n");
    boxes.replaceAnswer = true; // the question whether to replace it

    // The write fails part-way once the file would grow beyond 64 bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Save(path);
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].caption, "Error");
    EXPECT_NE(boxes.messages[0].text.find(path), std::string::npos) << boxes.messages[0].text;
    EXPECT_EQ(ReadFileBytes(path), "old\r\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Folder()))
        ++entries;
    EXPECT_EQ(entries, 1) << "no partial file is left beside the old one";
}

// --- Load ---

TEST_F(FilesTest, LoadFillsListTableAndChartAndGivesTheFileLoadedState) {
    ui::TForm1& f = Connected();
    SingleShot(77); // replaced by the load
    const QString statusBefore = f.StatusText();
    Load(WriteDataFile("three.txt", kThreeDataSets));

    EXPECT_TRUE(boxes.messages.empty());
    ASSERT_EQ(f.listModel->LineCount(), 4);
    EXPECT_EQ(f.listModel->Cell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(f.listModel->Cell(1, 3), QStringLiteral("500"));
    EXPECT_EQ(f.listModel->Cell(1, 4), QStringLiteral("2,5")); // the blank in front is a separator
    EXPECT_EQ(f.listModel->Cell(3, 0), QString());             // the blank row at the end
    EXPECT_EQ(f.listModel->Caption(3), QStringLiteral("[Diff]=ms"));
    EXPECT_EQ(f.listModel->Caption(4), QStringLiteral("[Value]=N"));
    EXPECT_EQ(f.Chart1->yAxis->label(), QStringLiteral("[Value]=N"));

    EXPECT_EQ(measData->GetDataListPos(), 2);
    EXPECT_EQ(measData->GetRowMean(0), "1,5");
    EXPECT_EQ(measData->GetRowTime(2), "12:00:03");

    EXPECT_EQ(Xs(ui::kSlotValue), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(Ys(ui::kSlotValue), (std::vector<double>{1.5, 2.5, -3.5}));
    EXPECT_EQ(f.Chart1->PointCount(ui::kSlotMaxAvr), 0); // not ticked

    EXPECT_TRUE(f.dataLoadedFromFile);
    EXPECT_FALSE(f.RadioGroupGraficMode->isEnabled());
    EXPECT_TRUE(f.ButtonExcel->isEnabled());
    EXPECT_FALSE(f.saveToFile->isEnabled());
    EXPECT_EQ(f.StatusText(), statusBefore); // what it said before the LOAD
}

TEST_F(FilesTest, LoadPlacesPointsByNumberOrBySecondsSinceTheFirstRow) {
    struct Case {
        int mode;
        std::vector<double> xs;
        bool lines;
    } cases[] = {
        {0, {1, 2, 3}, false},
        {1, {0, 1.5, 3}, false},
        {2, {0, 1.5, 3}, true},
    };
    ui::TForm1& f = Connected();
    const std::string path = WriteDataFile("three.txt", kThreeDataSets);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        f.ClrAllClick(); // the mode group is locked after a load
        f.graficModeItems[static_cast<std::size_t>(c.mode)]->click();
        Load(path);
        EXPECT_EQ(f.Chart1->UsesLineSeries(), c.lines);
        EXPECT_EQ(Xs(ui::kSlotMin), c.xs);
    }
}

// A large file takes a while to read: it is read on a worker thread, not on the window's,
// and the wait cursor shows only while the content goes into the list and the chart.
TEST_F(FilesTest, LoadReadsOnAWorkerAndShowsTheWaitCursorOnlyForTheContent) {
    // The reader asks the regional settings for every row's date: the moment to look.
    struct WatchingRegional : FakeRegional {
        std::optional<double> ParseDateTime(std::string_view text) const override {
            readers.push_back(std::this_thread::get_id());
            return FakeRegional::ParseDateTime(text);
        }
        mutable std::vector<std::thread::id> readers;
    } regional;
    struct WatchingChart {
        std::vector<Qt::CursorShape> shapes;
    } chart;
    ui::TForm1& f = Connected();
    ports().regional = &regional;
    QObject::connect(f.listModel, &QAbstractItemModel::modelReset, [&chart] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        chart.shapes.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
    });
    Load(WriteDataFile("three.txt", kThreeDataSets));
    ports().regional = &fakes.regional;
    ASSERT_EQ(regional.readers.size(), 3u);
    for (const std::thread::id reader : regional.readers)
        EXPECT_NE(reader, std::this_thread::get_id());
    ASSERT_FALSE(chart.shapes.empty());
    for (const Qt::CursorShape shape : chart.shapes)
        EXPECT_EQ(shape, Qt::WaitCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(f.listModel->LineCount(), 4);
}

TEST_F(FilesTest, SingleShotAfterALoadClearsTheLoadedRowsFirst) {
    ui::TForm1& f = Connected();
    Load(WriteDataFile("three.txt", kThreeDataSets));
    ASSERT_EQ(measData->GetDataListPos(), 2);
    SingleShot(42);
    EXPECT_FALSE(f.dataLoadedFromFile);
    ASSERT_EQ(f.listModel->LineCount(), 1);
    EXPECT_EQ(measData->GetDataListPos(), 0);
    EXPECT_EQ(f.listModel->Cell(0, 4).toStdString(), measData->GetRowMean(0));
    EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), 1);
}

// A LOAD that reads no data file (missing, not a file, empty, binary or another text)
// says why and leaves the data sets shown before it as they were.
TEST_F(FilesTest, UnreadableFilesKeepTheTableAndSayWhy) {
    fs::create_directories(Folder());
    const std::string folder = PathOf("a folder");
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nullopt: no such file (or the path as it is)
        Box expected;
    } cases[] = {
        {"missing", std::nullopt, {"File not found", "ERROR"}},
        {"a folder", std::nullopt, {"\"" + folder + "\" is not a file", "Error"}},
        {"empty", std::string(), {"unknown file format", "Error"}},
        {"binary", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), {"unknown file format", "Error"}},
        {"other text", std::string("Date\tTime\r\n1\t2\r\n"), {"unknown file format", "Error"}},
    };
    ui::TForm1& f = Connected();
    SingleShot(5);
    SingleShot(6);
    const std::string lastMean = measData->GetRowMean(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.messages.clear();
        const QString statusBefore = f.StatusText();
        Load(c.bytes ? WriteDataFile(c.name, *c.bytes) : PathOf(c.name));
        EXPECT_EQ(boxes.messages, std::vector<Box>{c.expected});
        EXPECT_EQ(f.listModel->LineCount(), 2);
        EXPECT_EQ(measData->GetDataListPos(), 1);
        EXPECT_EQ(measData->GetRowMean(1), lastMean);
        EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), 2);
        EXPECT_EQ(f.StatusText(), statusBefore); // what it said before the LOAD
    }
}

// A pipe typed into the file dialog is refused at once: before, the window waited for
// someone to write into it. A writer that comes anyway ends the wait of the old reading,
// so that this fails instead of hanging where the pipe is read.
TEST_F(FilesTest, LoadOfAPipeIsRefusedAtOnceAndTheLiveValuesGoOn) {
    ui::TForm1& f = Connected();
    SingleShot(5);
    fs::create_directories(Folder());
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] {
        if (const int fd = ::open(fifo.c_str(), O_WRONLY); fd >= 0)
            ::close(fd);
    });
    Load(fifo);
    // Lets the writer go, if the load did not open the pipe.
    if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) {
        writer.join();
        ::close(fd);
    } else {
        writer.join();
    }
    EXPECT_EQ(boxes.messages, (std::vector<Box>{{"\"" + fifo + "\" is not a file", "Error"}}));
    EXPECT_EQ(f.listModel->LineCount(), 1);
    EXPECT_EQ(measData->GetDataListPos(), 0);
    FeedAndTick(1, 77);
    EXPECT_TRUE(f.meas300->text().contains(QStringLiteral("77"))) << f.meas300->text().toStdString();
}

// SAVE into a pipe: a reader that stopped reading held the window in the write, one that
// went away ended the program (SIGPIPE, exit 141). Either fails with a message naming the
// file (the stall after a bounded wait), the data sets stay unsaved and the window goes on.
TEST_F(FilesTest, SaveIntoAPipeWhoseReaderStopsOrGoesAwayFailsWithAMessage) {
    ui::IgnoreWriteFailureSignals(); // as the program does at its start
    const struct Case {
        const char* what;
        bool readerGoesAway;
        const char* cause;
    } cases[] = {{"the reader stops reading", false, "took nothing"},
                 {"the reader goes away", true, "stopped reading"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.messages.clear();
        ui::TForm1& f = Connected();
        for (int k = 0; k < 120; ++k) // more than the pipe below holds
            SingleShot(static_cast<std::int16_t>(10 + k));
        fs::create_directories(Folder());
        const std::string fifo = PathOf("pipe" + std::to_string(++n));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        // The reader goes away once the save has begun writing.
        std::thread closer([&] {
            if (!c.readerGoesAway)
                return;
            int waiting = 0;
            while (::ioctl(reader, FIONREAD, &waiting) == 0 && waiting == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::close(reader);
        });
        boxes.replaceAnswer = true;
        Save(fifo);
        closer.join();
        if (!c.readerGoesAway)
            ::close(reader);
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_NE(boxes.messages[0].text.find(fifo), std::string::npos) << boxes.messages[0].text;
        EXPECT_NE(boxes.messages[0].text.find(c.cause), std::string::npos) << boxes.messages[0].text;
        EXPECT_TRUE(f.HasUnsavedDataSets());
        FeedAndTick(1, 77);
        EXPECT_TRUE(f.meas300->text().contains(QStringLiteral("77")));
        form.reset();
    }
}

// While a long file is read the window's timers go on: the live values refresh, and the
// table changes only once the whole file has been read.
TEST_F(FilesTest, LiveValuesRefreshWhileALongFileIsRead) {
    ui::TForm1& f = Connected();
    SingleShot(5);
    const std::string path = WriteDataFile("three.txt", kThreeDataSets);
    std::atomic<int> refreshes{0};
    std::atomic<int> rowsWhileReading{-1};
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        FeedAndTick(1, static_cast<std::int16_t>(100 + refreshes));
        ++refreshes;
    });
    refresh.start(5);
    // The reading waits until the window has refreshed a few times (never for ever).
    ui::SetDataFileLoader([&](const std::string& file, const DataFileReadOptions& options) {
        for (int waited = 0; refreshes < 3 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LoadDataFile(file, options);
    });
    QObject::connect(f.listModel, &QAbstractItemModel::modelReset,
                     [&] { rowsWhileReading.store(refreshes.load()); });
    Load(path);
    ui::SetDataFileLoader({});
    refresh.stop();
    EXPECT_GE(refreshes, 3);
    EXPECT_TRUE(f.meas300->text().contains(QStringLiteral("10"))) << f.meas300->text().toStdString();
    EXPECT_GE(rowsWhileReading, 3);
    EXPECT_EQ(f.listModel->LineCount(), 4);
    EXPECT_EQ(measData->GetRowMean(0), "1,5");
    EXPECT_TRUE(boxes.messages.empty());
}

// Cancel in the progress box of a long LOAD: the data sets shown before stay, and
// nothing is said.
TEST_F(FilesTest, CancelOfALongLoadKeepsTheTable) {
    ui::TForm1& f = Connected();
    SingleShot(5);
    SingleShot(6);
    const std::string lastMean = measData->GetRowMean(1);
    const std::string path = WriteDataFile("three.txt", kThreeDataSets);
    // The reading goes on until it is cancelled (never for ever).
    ui::SetDataFileLoader([](const std::string& file, const DataFileReadOptions& options) {
        for (int waited = 0; !options.cancel->load() && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LoadDataFile(file, options);
    });
    boxes.cancelProgress = true;
    const QString statusBefore = f.StatusText();
    Load(path);
    ui::SetDataFileLoader({});
    EXPECT_EQ(boxes.progressTexts.size(), 1u);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(f.listModel->LineCount(), 2);
    EXPECT_EQ(measData->GetDataListPos(), 1);
    EXPECT_EQ(measData->GetRowMean(1), lastMean);
    EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), 2);
    EXPECT_FALSE(f.dataLoadedFromFile);
    EXPECT_EQ(f.StatusText(), statusBefore); // what it said before the LOAD
}

TEST_F(FilesTest, CancelledLoadClearsOnlyTheStatusLine) {
    ui::TForm1& f = Connected();
    SingleShot(5);
    const QString statusBefore = f.StatusText();
    Load(std::string());
    EXPECT_EQ(f.listModel->LineCount(), 1);
    EXPECT_EQ(measData->GetDataListPos(), 0);
    EXPECT_EQ(f.StatusText(), statusBefore); // what it said before the LOAD
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(FilesTest, ConversionErrorKeepsEarlierRowsAndLeavesTheModeGroupOpen) {
    ui::TForm1& f = Connected();
    std::string bytes = kThreeDataSets;
    bytes.replace(bytes.find("-3,5"), 4, "abc");
    const QString statusBefore = f.StatusText();
    Load(WriteDataFile("bad.txt", bytes));
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].caption, "Error");
    EXPECT_EQ(Ys(ui::kSlotValue), (std::vector<double>{1.5, 2.5}));
    EXPECT_GE(f.listModel->LineCount(), 2);
    EXPECT_EQ(measData->GetRowMean(1), "2,5");
    EXPECT_TRUE(f.RadioGroupGraficMode->isEnabled());
    EXPECT_EQ(f.StatusText(), statusBefore); // what it said before the LOAD
}

TEST_F(FilesTest, LoadWithoutAStoreOnlyListsAndDraws) {
    ui::TForm1& f = StartRealForm();
    DisconnectInstrument();
    DestroyMeasData();
    ASSERT_EQ(measData, nullptr);
    Load(WriteDataFile("three.txt", kThreeDataSets));
    EXPECT_EQ(measData, nullptr);
    EXPECT_EQ(f.listModel->LineCount(), 4);
    EXPECT_EQ(f.Chart1->PointCount(ui::kSlotValue), 3);
    EXPECT_TRUE(f.ButtonExcel->isEnabled());
    EXPECT_TRUE(boxes.messages.empty());
}

TEST_F(FilesTest, SavedDataSetsLoadBackIntoTheSameRows) {
    ui::TForm1& f = Connected();
    for (int i = 0; i < 3; ++i)
        SingleShot(static_cast<std::int16_t>(-5 + 7 * i));
    std::vector<QStringList> recorded;
    for (int line = 0; line < 3; ++line) {
        QStringList cells;
        for (int c = 0; c < ui::DataSetListModel::kColumns; ++c)
            cells.append(f.listModel->Cell(line, c).trimmed());
        recorded.push_back(cells);
    }
    const std::vector<double> ys = Ys(ui::kSlotValue);
    const std::string path = PathOf("round.txt");
    Save(path);
    Load(path);
    ASSERT_EQ(f.listModel->LineCount(), 4);
    for (int line = 0; line < 3; ++line) {
        SCOPED_TRACE(line);
        for (int c = 0; c < ui::DataSetListModel::kColumns; ++c)
            EXPECT_EQ(f.listModel->Cell(line, c), recorded[static_cast<std::size_t>(line)][c]);
    }
    EXPECT_EQ(Ys(ui::kSlotValue), ys);
}

// A loaded table (and a recovered one, which is shown the same way) is saved with the
// header any other table gets, though the file's header words come back joined; its csv
// names the file's unit.
TEST_F(FilesTest, LoadedTableIsSavedWithTheHeaderOfAnyOtherTable) {
    Connected();
    SingleShot(10);
    SingleShot(20);
    const std::string first = PathOf("first.txt");
    Save(first);
    Load(first);
    const struct Case {
        const char* name;
        std::string start; // of the file's bytes
    } cases[] = {
        {"again.txt", LinesOf(ReadFileBytes(first)).front() + "\r\n"},
        {"again.csv", "number,timestamp,value,min,max,min_avr,max_avr,unit,overload\r\n1,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Save(PathOf(c.name));
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;
        const std::string bytes = ReadFileBytes(PathOf(c.name));
        EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    }
    const std::vector<std::string> csv = LinesOf(ReadFileBytes(PathOf("again.csv")));
    ASSERT_GE(csv.size(), 2u);
    EXPECT_NE(csv[1].find(",N,"), std::string::npos) << csv[1];
}

// --- Clipboard ---

TEST_F(FilesTest, ClipboardHoldsTheFileTextAndTheSpreadsheetStarts) {
    const std::string bin = IsolatedEnvironment::Root() + "/bin";
    WriteFileBytes(bin + "/localc", "#!/bin/sh\n");
    fs::permissions(bin + "/localc", fs::perms::owner_all);
    setenv("PATH", bin.c_str(), 1);

    ui::TForm1& f = Connected();
    for (int i = 0; i < 3; ++i)
        SingleShot(static_cast<std::int16_t>(i + 1));
    f.ButtonExcelClick();
    const std::string path = PathOf("same.txt");
    Save(path);

    const std::string clip = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(clip, ReadFileBytes(path));
    EXPECT_EQ(LinesOf(clip).size(), 4u);
    ASSERT_EQ(fakes.launcher.calls.size(), 1u);
    EXPECT_EQ(fakes.launcher.calls[0].program, bin + "/localc");
}

TEST_F(FilesTest, ClipboardOfAnEmptyTableHoldsTheHeaderAlone) {
    setenv("PATH", "", 1); // no spreadsheet: nothing starts, the status line says so
    ui::TForm1& f = Connected();
    f.ButtonExcelClick();
    const auto lines = LinesOf(QGuiApplication::clipboard()->text().toStdString());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Number\t", 0), 0u);
    EXPECT_TRUE(fakes.launcher.calls.empty());
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(f.StatusText().toStdString(),
              "The data sets are on the clipboard; no spreadsheet program was found");
}

// --- Csv and workbook ---

// The kind of file follows the name the dialog returns; each counts as a save of the
// data sets, as the data file does.
TEST_F(FilesTest, SaveAsCsvOrWorkbookWritesThatKindAndMarksTheDataSetsSaved) {
    const struct {
        const char* name;
        const char* start; // of the file's bytes
    } cases[] = {
        {"run.csv", "number,timestamp,value,min,max,min_avr,max_avr,unit,overload\r\n1,"},
        {"run.XLSX", "PK"}, // a zip archive
        {"run.tsv", "Number\t[Date]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TForm1& f = Connected();
        SingleShot(10);
        SingleShot(20);
        ASSERT_TRUE(f.HasUnsavedDataSets());
        const std::string path = PathOf(c.name);
        Save(path);
        EXPECT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;
        const std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.substr(0, std::strlen(c.start)), c.start);
        EXPECT_FALSE(f.HasUnsavedDataSets());
    }
}

// The data sets to mark were taken before the file dialog, the csv and the workbook built
// from the table after it: with a full table a data set taken during the dialog pushed out
// the oldest, which was marked saved and was in no file. Every kind of file now holds
// exactly the table as it was when SAVE was pressed.
TEST_F(FilesTest, CsvAndWorkbookHoldTheTableAsItWasWhenSaveWasPressed) {
    const struct {
        const char* name;
        std::size_t valueCell; // of a data row, as the file is read back
    } cases[] = {{"full.csv", 2}, {"full.xlsx", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::TForm1& f = Connected();
        f.Start->click();
        FeedAndTick(1, 1); // the oldest data set: value 1
        FeedAndTick(kDataListSize - 1, 3);
        f.Stop->click();
        f.TimerGetMeasTimer();
        ASSERT_EQ(measData->GetDataSetCount(), kDataListSize);
        boxes.whileChoosingFile = [this] { SingleShot(9); }; // pushes the oldest out
        const std::string path = PathOf(c.name);
        Save(path);
        ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0].text;
        EXPECT_TRUE(f.HasUnsavedDataSets()) << "the data set taken during the dialog";
        std::vector<std::string> rows;
        if (std::string(c.name).ends_with(".csv")) {
            rows = LinesOf(ReadFileBytes(path));
            rows.erase(rows.begin()); // the header
        } else {
            const std::optional<std::string> text = ReadWorkbookText(path);
            ASSERT_TRUE(text);
            const QStringList lines = QString::fromStdString(*text).split(QLatin1Char('\n'));
            for (int k = 2; k < lines.size() && lines[k].startsWith(QLatin1String("n:")); ++k)
                rows.push_back(lines[k].toStdString());
        }
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDataListSize));
        const auto valueOf = [&](const std::string& row) {
            QString cell = QString::fromStdString(row)
                               .split(QRegularExpression(QStringLiteral("[,\t]")))
                               .value(static_cast<int>(c.valueCell));
            return cell.remove(QStringLiteral("n:")).toDouble();
        };
        EXPECT_DOUBLE_EQ(valueOf(rows.front()), 1.0);
        EXPECT_DOUBLE_EQ(valueOf(rows.back()), 3.0);
        form.reset();
    }
}

TEST_F(FilesTest, SavedWorkbookReadsBackAsTheList) {
    ui::TForm1& f = Connected();
    SingleShot(10);
    SingleShot(20);
    const std::string path = PathOf("run.xlsx");
    Save(path);
    const std::optional<std::string> text = ReadWorkbookText(path);
    ASSERT_TRUE(text);
    const QStringList rows = QString::fromStdString(*text).split(QLatin1Char('\n'));
    ASSERT_GE(rows.size(), 5) << *text;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const QStringList cells = rows[row + 2].split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 10) << rows[row + 2].toStdString();
        // The instant in UTC, with the offset then in force in the last column.
        EXPECT_TRUE(cells[9].startsWith(QLatin1String("s:+")) || cells[9].startsWith(QLatin1String("s:-")))
            << cells[9].toStdString();
        EXPECT_EQ(cells[0], QStringLiteral("n:%1").arg(row + 1));
        EXPECT_TRUE(cells[1].startsWith(QLatin1String("t:")));
        // The value column holds the listed value, as a number.
        const double listed = f.listModel->Cell(row, 4).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        ASSERT_TRUE(cells[2].startsWith(QLatin1String("n:"))) << cells[2].toStdString();
        EXPECT_DOUBLE_EQ(cells[2].mid(2).toDouble(), listed);
    }
    EXPECT_EQ(rows[4], QStringLiteral("sheet Instrument frozen=None"));
    EXPECT_NE(text->find("\ns:device_serial\ts:"), std::string::npos) << *text;
    EXPECT_NE(text->find("\ns:n\tn:2\n"), std::string::npos) << *text;
}

// --- Dialogs ---

TEST_F(FilesTest, DialogsStartInTheLastFolderElseTheDocumentsAndProposeADatedName) {
    ui::TForm1& f = Connected();
    SingleShot(10);
    const QRegularExpression dated(QStringLiteral("/kantrel731-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.txt$"));

    // No documents folder: the home folder, and nothing is created.
    boxes.saveAnswer.clear();
    f.saveToFileClick();
    const QString home = QDir::homePath();
    EXPECT_TRUE(boxes.saveDirectory.startsWith(home + QLatin1Char('/'))) << boxes.saveDirectory.toStdString();
    EXPECT_TRUE(dated.match(boxes.saveDirectory).hasMatch()) << boxes.saveDirectory.toStdString();
    EXPECT_FALSE(fs::exists(home.toStdString() + "/Documents"));
    for (const char* kind : {"(*.txt *.tsv)", "CSV (*.csv)", "Excel workbook (*.xlsx)", "(*)"})
        EXPECT_TRUE(boxes.saveFilter.contains(QLatin1String(kind))) << kind;
    EXPECT_TRUE(boxes.saveFilter.startsWith(QLatin1String("Data files (*.txt *.tsv)")));

    // The documents folder once it is there.
    fs::create_directories(home.toStdString() + "/Documents");
    f.saveToFileClick();
    EXPECT_EQ(QFileInfo(boxes.saveDirectory).path(), home + QStringLiteral("/Documents"));

    // The folder of the last file saved, also for LOAD, also at the next start (the
    // settings file keeps it).
    Save(PathOf("one.txt"));
    boxes.openAnswer.clear();
    f.loadFromFileClick();
    EXPECT_EQ(boxes.openDirectory.toStdString(), Folder());
    EXPECT_FALSE(boxes.openFilter.contains(QLatin1String("csv")));
    settings.LastDataFolder.clear();
    ReadSettings(".");
    EXPECT_EQ(settings.LastDataFolder, Folder());

    // A last folder that is gone: the documents again.
    fs::remove_all(Folder());
    f.saveToFileClick();
    EXPECT_EQ(QFileInfo(boxes.saveDirectory).path(), home + QStringLiteral("/Documents"));
}

// --- Language ---

TEST_F(FilesTest, StartUpEndsAtAnUnreadableLanguageFile) {
    SetLanguageFileReader([](const std::string& path) {
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".lng") == 0) {
            IniFile::LoadResult failed;
            failed.ok = false;
            failed.error = "Permission denied";
            return failed;
        }
        return IniFile::Load(path);
    });
    ui::TForm1& f = StartRealForm();
    SetLanguageFileReader(nullptr);
    EXPECT_EQ(boxes.messages, (std::vector<Box>{{"Error Language File", "WARNING"}}));
    EXPECT_FALSE(f.startupDone);
    EXPECT_FALSE(f.windowTitle().contains(QStringLiteral("Version")));
    EXPECT_EQ(f.Language->count(), 0);
}

TEST_F(FilesTest, LanguageOneTranslatesCaptionsAndFillsTheLanguageFile) {
    WriteFileBytes(ChoiceFile(), "[Config]\r\nLang=1\r\n");
    WriteFileBytes(LanguageFile(), "[LANGUAGE1]\r\nLanguage=Deutsch\r\n&SAVE=&SPEICHERN\r\n"
                                   "number=Nummer\r\ngrafic mode=Grafikmodus\r\nMean to key buffer=#\r\n"
                                   "Firmware:=Firmware-Stand:\r\n[LANGUAGE2]\r\nLanguage=Français\r\n");
    ui::TForm1& f = StartRealForm();
    ASSERT_EQ(LanguageChoicePath(), ChoiceFile());
    EXPECT_TRUE(f.startupDone);
    EXPECT_EQ(languageIndex, 1);
    ASSERT_EQ(f.Language->count(), 3);
    EXPECT_EQ(f.Language->itemText(2), QStringLiteral("Français"));
    EXPECT_EQ(f.Language->currentIndex(), 1);

    EXPECT_EQ(f.saveToFile->text(), QStringLiteral("&SPEICHERN"));
    EXPECT_EQ(f.graficModeItems[0]->text(), QStringLiteral("Nummer"));
    EXPECT_EQ(f.RadioGroupGraficMode->title(), QStringLiteral("Grafikmodus"));
    EXPECT_EQ(f.Label2->text(), QStringLiteral("Firmware-Stand:"));
    EXPECT_EQ(f.loadFromFile->text(), QStringLiteral("&LOAD"));
    EXPECT_FALSE(f.Image1->pixmap().isNull()) << "an image label keeps its picture";

    const IniFile::LoadResult written = IniFile::Load(LanguageFile());
    ASSERT_TRUE(written.ok);
    const std::string section = LanguageSection(1);
    EXPECT_EQ(written.file.ReadString(section, "&LOAD", "?"), "&LOAD");
    EXPECT_EQ(written.file.ReadString(section, "Mean to key buffer", "?"), "Mean to key buffer");
    EXPECT_EQ(written.file.ReadString(section, "&SAVE", "?"), "&SPEICHERN");
    // Series titles and check boxes are looked up too.
    const QString title = f.Chart1->Series(ui::kSlotValue)->name();
    EXPECT_EQ(written.file.ReadString(section, title.toStdString(), "?"), title.toStdString());
    const QString mean = f.CheckBoxMean->text();
    EXPECT_EQ(written.file.ReadString(section, mean.toStdString(), "?"), mean.toStdString());
    // Nothing of another language is touched.
    EXPECT_EQ(written.file.ReadString(LanguageSection(2), "&LOAD", "?"), "?");
}

// A new language section is filled from the last control the window created to the
// first, whatever order the window keeps them in for drawing.
TEST_F(FilesTest, NewLanguageSectionIsFilledInReverseCreationOrder) {
    WriteFileBytes(ChoiceFile(), "[Config]\r\nLang=1\r\n");
    WriteFileBytes(LanguageFile(), "[LANGUAGE1]\r\n");
    StartRealForm();
    const std::vector<std::string> expected = {
        // mode group: its caption, then its items
        "grafic mode", "number", "time", "time with lines",
        // chart series, first to last, and the chart's title
        "Value", "Min.", "Max.", "Min. averaged", "Max. averaged", "Data",
        // overflow mark, mean of means, then the series check boxes and value labels
        "!", "---", "Mean of means", "-", "Numbers", "Minimum", "Minimum averaged", "Mean value",
        "Maximum averaged", "Maximum", "Clear peak auto",
        // buttons, last to first
        "&ZOOM ALL", "Clipboard + &Excel", "&SAVE", "&LOAD", "ST&OP AUTO", "ST&ART AUTO", "S&INGLE SHOT",
        "CL&R ALL MEASUREMENTS", "&CLR LAST MEASUREMENT", "Z&ero", "Clr &Peak",
        // the list's captions, first to last
        // ("Number", "Time" and "Value" are there already: keys are the same in any case)
        "Date", "Diff", "Min", "Max", "MinAvr", "MaxAvr",
        // identity lines, last to first, then the status line and the title
        "Mean to key buffer", "Actual Dataset:", "Nominal Value:", "Serial No. Sensor:", "Serial No. Device:",
        "Firmware:", "Hi. Res.", "Tensolog not found", "KANTREL 731 USB"};
    EXPECT_EQ(IniKeysInOrder(ReadFileBytes(LanguageFile()), "LANGUAGE1"), expected);
}

TEST_F(FilesTest, EnglishLeavesTheLanguageFileAlone) {
    const std::string text = "[LANGUAGE1]\r\nLanguage=Deutsch\r\n";
    WriteFileBytes(LanguageFile(), text);
    ui::TForm1& f = StartRealForm();
    EXPECT_EQ(f.Language->count(), 2);
    EXPECT_EQ(f.Language->currentIndex(), 0);
    EXPECT_EQ(f.saveToFile->text(), QStringLiteral("&SAVE"));
    EXPECT_EQ(ReadFileBytes(LanguageFile()), text);
}

TEST_F(FilesTest, ChoiceWithoutItsLanguageSelectsNothing) {
    WriteFileBytes(ChoiceFile(), "[Config]\r\nLang=3\r\n");
    WriteFileBytes(LanguageFile(), "[LANGUAGE1]\r\nLanguage=Deutsch\r\n[LANGUAGE2]\r\nLanguage=Dansk\r\n");
    ui::TForm1& f = StartRealForm();
    EXPECT_EQ(f.Language->count(), 3);
    EXPECT_EQ(f.Language->currentIndex(), -1);
    const IniFile::LoadResult written = IniFile::Load(LanguageFile());
    EXPECT_EQ(written.file.ReadString(LanguageSection(3), "&SAVE", "?"), "&SAVE");
}

// The window used to close after the box, unsaved data sets and all.
TEST_F(FilesTest, LanguageChangeStoresTheChoiceAndTheWindowGoesOn) {
    WriteFileBytes(LanguageFile(), "[LANGUAGE1]\r\nLanguage=Deutsch\r\n");
    ui::TForm1& f = StartRealForm();
    f.show();
    ASSERT_TRUE(f.isVisible());
    f.LanguageChange(1);
    EXPECT_EQ(boxes.messages, (std::vector<Box>{{"Language changed: it takes effect at the next start of the program",
                                                 "INFORMATION"}}));
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(languageIndex, 0) << "the new language waits for the next start";
    const IniFile::LoadResult choice = IniFile::Load(LanguageChoicePath().value());
    EXPECT_EQ(choice.file.ReadInteger("Config", "Lang", -1), 1);
}

} // namespace
} // namespace kantrel::test
