// TForm1: the data sets that ended runs left unsaved in their recordings, and the tests
// left unsaved in their tests files. One box after the start-up says how many there are
// and offers to show them (the data sets in the table, the tests in the Tests window) or
// to save all of them to a file (the tests to a tests file beside it); "Later" leaves them
// to the next start. Recovered data sets shown in the table count as saved once SAVE has
// written the table, like measured ones; recovered tests once Tests Save has written them.

#include <QPushButton>
#include <algorithm>

#include "files/data_file_reader.h"
#include "recording/recording_recovery.h"
#include "recording/recording_writer.h"
#include "measure/meas_data.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/data_file_dialogs.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_text.h"
#include "ui/tests_feature.h"

namespace kantrel::ui {

void ShowLoadedContent(TForm1& form, const DataFileContent& content); // form_files.cpp

// The recovered data sets the table shows: rows with serial numbers -count to -1 (oldest
// first) stand for group.lines[firstLine] onwards.
struct TForm1::RecoveredTable {
    std::string folder;
    RecoveredGroup group;
    std::size_t firstLine = 0;
    std::int64_t count = 0;
};

namespace {

enum Choice { kOpen = 0, kSave = 1 };

QString Translated(std::string_view text) {
    return Q(Translate(text));
}

QString DataSetsShown(std::int64_t count) {
    return count == 1 ? Translated("1 data set") : Translated("%1 data sets").arg(count);
}

QString TestsShown(std::int64_t count) {
    return count == 1 ? Translated("1 test") : Translated("%1 tests").arg(count);
}

// "6 data sets", "2 tests" or "6 data sets and 2 tests".
QString CountsShown(std::int64_t dataSets, std::int64_t tests) {
    if (tests == 0)
        return DataSetsShown(dataSets);
    if (dataSets == 0)
        return TestsShown(tests);
    return Translated("%1 and %2").arg(DataSetsShown(dataSets), TestsShown(tests));
}

// What OPEN and SAVE do with what the box offers.
QString ChoicesText(const RecoveryOffer& offer) {
    QString text;
    if (!offer.recordings.empty())
        text += Translated("OPEN shows them in the table (the newest %1 when there are more).").arg(kDataListSize) +
                QLatin1Char('\n');
    if (!offer.tests.empty())
        text += Translated("OPEN shows the tests in the Tests window.") + QLatin1Char('\n');
    text += Translated("SAVE writes all of them to a file.") + QLatin1Char('\n');
    if (!offer.recordings.empty() && !offer.tests.empty())
        text += Translated("The tests go to a tests file beside it.") + QLatin1Char('\n');
    return text + Translated("LATER offers them again at the next start.");
}

// The recovery message of the core in the language of the run, line by line.
QString OfferText(const RecoveryOffer& offer) {
    QString text =
        Translated("An earlier run ended with %1 not saved.").arg(CountsShown(offer.Count(), offer.TestCount())) +
        QLatin1Char('\n') + Translated("They are kept in %1").arg(Q(offer.folder));
    const NamedFiles files = FilesNamedInOffer(offer);
    for (const OfferedFile& file : files.named)
        text +=
            QStringLiteral("\n%1 (%2)")
                .arg(Q(file.name), file.tests == 0 ? DataSetsShown(file.dataSets) : TestsShown(file.tests));
    if (files.more > 0)
        text += QLatin1Char('\n') + Translated("\u2026 and %1 more").arg(files.more);
    return text + QStringLiteral("\n\n") + ChoicesText(offer);
}

} // namespace

void TForm1::ReceiveRecoveryOffers(RecorderOptions& options) {
    options.offer = [form = QPointer<TForm1>(this)](RecoveryOffer offer) {
        kantrel::window().PostToMainThread([form, offer = std::move(offer)] {
            if (form)
                form->OfferRecovery(offer);
        });
    };
}

void TForm1::OfferRecovery(const RecoveryOffer& offer) {
    if (offer.empty())
        return;
    const int choice =
        dialogs().Choose(OfferText(offer), Q(kCaptionInformation),
                         {Translated("Open"), Translated("Save..."), Translated("Later")});
    if (choice == kOpen) {
        if (!offer.recordings.empty())
            OpenRecovered(offer);
        if (tests)
            tests->AddRecovered(offer.tests);
    } else if (choice == kSave) {
        SaveRecovered(offer);
    }
}

void TForm1::OpenRecovered(const RecoveryOffer& offer) {
    // The recovered data sets take the table's place: those it holds unsaved (taken while
    // the box was open) are asked about first. Cancel keeps the table, and the recovered
    // data sets are offered again at the next start.
    if (!MayDiscardDataSets())
        return;
    std::vector<RecoveredGroup> groups = CollectUnsaved(offer);
    if (groups.empty()) {
        ShowMessageBox(Translate("The recordings could not be read. They are offered again at the next start."),
                       kCaptionError);
        return;
    }
    auto table = std::make_shared<RecoveredTable>();
    table->folder = offer.folder;
    table->group = std::move(groups.back()); // the newest data sets
    const std::size_t limit = static_cast<std::size_t>(measData ? measData->GetDataListSize() : kDataListSize);
    const std::size_t all = table->group.lines.size();
    table->firstLine = all > limit ? all - limit : 0;

    ClearAllDataSets();
    if (measData)
        measData->ClearDataList();
    DataFileReadOptions options;
    options.graficMode = settings.graficMode;
    for (int slot = 0; slot < kSeriesSlots; ++slot)
        options.seriesChecked[static_cast<std::size_t>(slot)] = IsSeriesChecked(slot);
    const DataFileContent content = ParseDataFile(RecoveredFileBytes(table->group, limit), options);
    if (content.HasHeader())
        ShowLoadedContent(*this, content);

    if (measData) {
        table->count = measData->GetDataSetCount();
        for (int k = 0; k < table->count; ++k) {
            tDataListArray& row = measData->dataList[static_cast<std::size_t>(measData->RowOfDataSet(k))];
            row.serial = k - table->count;
            row.saved = false;
        }
        recovered_ = std::move(table);
    }
    ShowUnsavedMark();
    // The recovered data sets are unsaved: SAVE is what keeps them.
    saveToFile->setEnabled(HasUnsavedDataSets());
    const std::int64_t total = offer.Count();
    if (total > static_cast<std::int64_t>(limit) || groups.size() > 1)
        ShowMessageBox(Std(Translated("The table shows the newest %1 of the %2 unsaved data sets.")
                               .arg(std::min<std::int64_t>(total, static_cast<std::int64_t>(limit)))
                               .arg(total) +
                           QLatin1Char('\n') + Translated("SAVE in the box at the next start keeps all of them.")),
                       kCaptionInformation);
}

void TForm1::SaveRecovered(const RecoveryOffer& offer) {
    // A data file (TAB) only: the recovered lines are copied as they were recorded. Tests
    // alone go to a tests file as Tests Save writes it.
    const QDateTime now = QDateTime::currentDateTime();
    const QString path = offer.recordings.empty()
                             ? AskSaveFileName(Translated("Save tests"), ProposedTestsFilePath(now),
                                               TestsFileFilter(), QStringLiteral("txt"))
                             : AskSaveFileName(QString(), ProposedDataFilePath(now), LoadDataFileFilter());
    if (path.isEmpty())
        return; // offered again at the next start
    RememberDataFileFolder(path);
    const RecoverySave saved = kantrel::SaveRecovered(offer, Std(path));
    if (!saved.result) {
        ShowMessageBox(saved.result.error + "\n" +
                           Translate(offer.recordings.empty() ? "The tests are offered again at the next start."
                                                              : "The data sets are offered again at the next start."),
                       kCaptionError);
        return;
    }
    QString text = Translated("%1 saved to:").arg(CountsShown(saved.dataSets, saved.tests));
    for (const std::string& file : saved.paths)
        text += QLatin1Char('\n') + Q(file);
    if (saved.testsWithoutCurve > 0)
        text += QLatin1Char('\n') +
                Translated(
                    "%1 of the tests have no curve: the recording they were recovered from did not keep it.")
                    .arg(saved.testsWithoutCurve);
    if (!saved.stateWritten)
        text += QLatin1Char('\n') + Translated("They could not be marked as saved in the recordings folder and "
                                               "are offered again at the next start.");
    ShowMessageBox(Std(text), kCaptionInformation);
}

void TForm1::TableSaved(const std::vector<SerialRange>& written) {
    if (!measData)
        return;
    const auto inFile = [&written](std::int64_t serial) {
        return std::any_of(written.begin(), written.end(),
                           [serial](const SerialRange& r) { return serial >= r.first && serial <= r.last; });
    };
    for (int k = 0; k < measData->GetDataSetCount(); ++k) {
        tDataListArray& row = measData->dataList[static_cast<std::size_t>(measData->RowOfDataSet(k))];
        if (row.serial != 0 && inFile(row.serial))
            row.saved = true;
    }
    TellRecordings(written, Handled::Saved);
}

// Measured data sets go to the flight recorder; recovered ones are marked in the state
// files of the recordings they came from.
void TForm1::TellRecordings(const std::vector<SerialRange>& serials, Handled how) {
    std::vector<SerialRange> measured;
    std::vector<UnsavedRecording> recovered;
    for (const SerialRange& range : serials) {
        if (range.first > 0) {
            measured.push_back(range);
        } else if (recovered_) {
            // Serial -count is line firstLine of the group.
            const auto line = [this](std::int64_t serial) {
                return recovered_->firstLine + static_cast<std::size_t>(serial + recovered_->count);
            };
            for (UnsavedRecording& lines : recovered_->group.LinesOf(line(range.first), line(range.last)))
                recovered.push_back(std::move(lines));
        }
    }
    if (!measured.empty()) {
        if (how == Handled::Saved)
            dataSetSink().DataSetsSaved(measured);
        else
            dataSetSink().DataSetsDiscarded(measured);
    }
    if (recovered.empty() || MarkLinesSaved(recovered_->folder, recovered, fileCalls()) == 0)
        return;
    if (how == Handled::Saved)
        ShowMessageBox(Translate("The recovered data sets are saved, but could not be marked as saved in the "
                                 "recordings folder: they are offered again at the next start."),
                       kCaptionWarning);
    else
        ShowMessageBox(Translate("The recovered data sets could not be marked as discarded in the recordings "
                                 "folder: they are offered again at the next start."),
                       kCaptionWarning);
}

} // namespace kantrel::ui
