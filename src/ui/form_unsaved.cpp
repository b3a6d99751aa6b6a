// TForm1: which data sets are not saved yet, the mark in the caption, and the question
// before such data sets are thrown away (CLR ALL, START AUTO, LOAD, closing the window).

#include <QDateTime>
#include <algorithm>
#include <limits>

#include "measure/meas_data.h"
#include "recording/flight_recorder.h"
#include "recording/recording_recovery.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/data_file_dialogs.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {
constexpr std::string_view kLeftUnsavedStatus = "Data sets that left the full table unsaved: %1. The flight "
                                                "recording keeps them; the list's menu saves all of them "
                                                "(Save all that left the table\u2026)";
constexpr std::string_view kUnsavedQuestion =
    "The data sets in the table have not been saved. Save them first?";

// Whether the table holds a data set no saved file holds whose serial is in [first, last].
bool HoldsUnsavedAmong(std::int64_t first, std::int64_t last) {
    if (!measData)
        return false;
    const TMeasData& store = *measData;
    for (int k = store.GetDataSetCount() - 1; k >= 0; --k) {
        const tDataListArray& row = store.Row(store.RowOfDataSet(k));
        if (row.serial != 0 && !row.saved && row.serial >= first && row.serial <= last)
            return true;
    }
    return false;
}

// The unsaved data sets of the table with a serial up to `last`, joined into ranges.
std::vector<SerialRange> UnsavedSerialsUpTo(std::int64_t last) {
    std::vector<std::int64_t> serials;
    if (measData) {
        const TMeasData& store = *measData;
        for (int k = 0; k < store.GetDataSetCount(); ++k) {
            const tDataListArray& row = store.Row(store.RowOfDataSet(k));
            if (row.serial != 0 && !row.saved && row.serial <= last)
                serials.push_back(row.serial);
        }
    }
    std::sort(serials.begin(), serials.end());
    std::vector<SerialRange> ranges;
    for (const std::int64_t serial : serials) {
        if (!ranges.empty() && ranges.back().last + 1 == serial)
            ranges.back().last = serial;
        else
            ranges.push_back({serial, serial});
    }
    return ranges;
}
} // namespace

// The same bookkeeping as the flight recorder's offer: a measured data set in the table
// that no SAVE has written yet. Loaded data sets never count.
bool TForm1::HasUnsavedDataSets() const {
    return leftTableUnsaved_ > 0 || (measData != nullptr && measData->HoldsUnsavedDataSets());
}

std::vector<std::int64_t> TForm1::UnsavedSerialsOfAFullTable() const {
    std::vector<std::int64_t> serials;
    if (!measData || !settings.FlightRecorder)
        return serials;
    const TMeasData& store = *measData;
    // A tick stores at most what the sample ring holds: a table that far from full loses nothing,
    // and only that many of the oldest data sets can leave it.
    if (store.GetDataSetCount() + kSampleRingSize < store.GetDataListSize())
        return serials;
    const int leavable = std::min(store.GetDataSetCount(), kSampleRingSize);
    serials.reserve(static_cast<std::size_t>(leavable));
    for (int k = 0; k < leavable; ++k) {
        const tDataListArray& row = store.Row(store.RowOfDataSet(k));
        if (row.serial > 0 && !row.saved)
            serials.push_back(row.serial);
    }
    return serials;
}

void TForm1::CountDataSetsThatLeft(const std::vector<std::int64_t>& unsavedBefore) {
    if (unsavedBefore.empty() || !measData)
        return;
    // The oldest leave first: those older than the oldest measured data set still held.
    const TMeasData& store = *measData;
    for (int k = 0; k < store.GetDataSetCount(); ++k) {
        const std::int64_t oldest = store.Row(store.RowOfDataSet(k)).serial;
        if (oldest <= 0)
            continue;
        leftTableUnsaved_ +=
            std::lower_bound(unsavedBefore.begin(), unsavedBefore.end(), oldest) - unsavedBefore.begin();
        return;
    }
}

void TForm1::SayDataSetsLeftUnsaved() {
    if (leftTableUnsaved_ == 0)
        return;
    SetStatusText(Q(Translate(kLeftUnsavedStatus)).arg(leftTableUnsaved_));
}

bool TForm1::MayCloseWithDataSetsLeftUnsaved() {
    if (leftTableUnsaved_ == 0)
        return true;
    enum { kClose, kCancel, kSaveAll };
    const QString text =
        Q(Translate("Data sets of this run that left the full table and are in no file: %1."))
            .arg(leftTableUnsaved_) +
        QLatin1Char('\n') +
        Q(Translate(
            "The flight recording keeps them: Save all... writes all of them to a file now; at the next "
            "start, Save... in its box does.")) +
        QStringLiteral("\n\n") + Q(Translate("Close the program now?"));
    switch (dialogs().Choose(text, Q(kCaptionWarning),
                             {Q(Translate("Close")), Q(Translate("Cancel")), Q(Translate("Save all..."))})) {
    case kClose:
        return true;
    case kSaveAll:
        SaveDataSetsLeftTable();
        return leftTableUnsaved_ == 0; // a cancelled or failed save keeps the window open
    default:
        return false;
    }
}

void TForm1::SaveDataSetsLeftTable() {
    if (leftTableUnsaved_ == 0)
        return;
    const QString path =
        AskSaveFileName(QString(), ProposedDataFilePath(QDateTime::currentDateTime()), LoadDataFileFilter());
    if (path.isEmpty())
        return;
    RememberDataFileFolder(path);
    // Those that left the table are the unsaved ones older than the oldest data set it holds.
    const std::int64_t oldestHeld = OldestMeasuredSerial();
    // The data sets go to the flight recorder as the window's sink (main.cpp).
    auto* recorder = dynamic_cast<FlightRecorder*>(&dataSetSink());
    const RecoveryOffer offer = recorder ? recorder->UnsavedBefore(oldestHeld) : RecoveryOffer{};
    if (offer.empty()) {
        ShowMessageBox(
            Translate("The recordings could not be read. They are offered again at the next start."),
            kCaptionError);
        return;
    }
    const RecoverySave saved = kantrel::SaveRecovered(offer, Std(path));
    if (!saved.result) {
        ShowMessageBox(saved.result.error + "\n" +
                           Translate("The data sets are offered again at the next start."),
                       kCaptionError);
        return;
    }
    // The recorder keeps its own account of the saved lines and writes it to the state again.
    dataSetSink().DataSetsSaved({{1, oldestHeld - 1}});
    leftTableUnsaved_ = 0;
    ShowUnsavedMark();
    RestoreStatusText();
    QString text = Q(Translate("%1 saved to:")).arg(Q(Translate("%1 data sets")).arg(saved.dataSets));
    for (const std::string& file : saved.paths)
        text += QLatin1Char('\n') + Q(file);
    ShowMessageBox(Std(text), kCaptionInformation);
}

std::int64_t TForm1::OldestMeasuredSerial() const {
    if (measData) {
        const TMeasData& store = *measData;
        for (int k = 0; k < store.GetDataSetCount(); ++k)
            if (const std::int64_t serial = store.Row(store.RowOfDataSet(k)).serial; serial > 0)
                return serial;
    }
    return std::numeric_limits<std::int64_t>::max();
}

void TForm1::ShowUnsavedMark() {
    // Asked at every refresh while recording: Qt sets the window's title again on each call.
    if (const bool unsaved = HasUnsavedDataSets(); unsaved != isWindowModified())
        setWindowModified(unsaved);
}

std::int64_t TForm1::NewestDataSetSerial() const {
    std::int64_t newest = kNothingAsked;
    if (!measData)
        return newest;
    const TMeasData& store = *measData;
    for (int k = 0; k < store.GetDataSetCount(); ++k) {
        const std::int64_t serial = store.Row(store.RowOfDataSet(k)).serial;
        if (serial != 0)
            newest = std::max(newest, serial);
    }
    return newest;
}

bool TForm1::MayDiscardDataSets(std::int64_t askedUpTo) {
    constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
    if (askedUpTo == kNothingAsked)
        discardAnsweredUpTo_ = kNothingAsked;
    // The instrument's key stores data sets while a question or a file dialog is open:
    // those are asked about in a question of their own.
    while (HoldsUnsavedAmong(askedUpTo == kNothingAsked ? kNothingAsked : askedUpTo + 1, kLast)) {
        const std::int64_t newest = NewestDataSetSerial();
        switch (dialogs().AskAboutUnsaved(Q(Translate(kUnsavedQuestion)))) {
        case Dialogs::UnsavedAnswer::Save:
            saveToFileClick();
            // A save that was cancelled or failed keeps the data sets.
            if (HoldsUnsavedAmong(kNothingAsked, newest))
                return false;
            break;
        case Dialogs::UnsavedAnswer::Discard:
            discardAnsweredUpTo_ = newest;
            break;
        case Dialogs::UnsavedAnswer::Cancel:
            return false;
        }
        askedUpTo = newest;
    }
    return true;
}

void TForm1::LetGoOfDiscardedDataSets() {
    if (discardAnsweredUpTo_ == kNothingAsked)
        return;
    const std::vector<SerialRange> discarded = UnsavedSerialsUpTo(discardAnsweredUpTo_);
    discardAnsweredUpTo_ = kNothingAsked;
    if (!discarded.empty())
        TellRecordings(discarded, Handled::Discarded);
}

} // namespace kantrel::ui
