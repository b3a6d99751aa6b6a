// TForm1: saving and loading data files, the clipboard hand-off to the spreadsheet and the
// language of the window. The file formats, the language file and the program start live
// in the core; these handlers ask the operator, show the results and fill the window.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <optional>

#include "core/ports.h"
#include "files/data_file_reader.h"
#include "files/data_file_writer.h"
#include "files/data_set_export.h"
#include "files/spreadsheet.h"
#include "measure/data_set_statistics.h"
#include "measure/device_parameters.h"
#include "measure/meas_data.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/data_file_dialogs.h"
#include "ui/data_file_load.h"
#include "ui/data_set_chart.h"
#include "ui/data_set_list.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/form_fonts.h"
#include "ui/qt_text.h"

namespace kantrel::ui {

namespace {

ListCaptions CaptionsOf(const DataSetListModel& list) {
    ListCaptions captions;
    for (int column = 0; column < kListColumnCount; ++column)
        captions[static_cast<std::size_t>(column)] = CaptionAsWritten(Std(list.Caption(column)));
    return captions;
}

// The lines of the file and the clipboard. Without a store (a start-up that ended before
// the instrument was opened) there are no data sets, only the header.
std::vector<std::string> DataSetLines(const DataSetListModel& list) {
    const ListCaptions captions = CaptionsOf(list);
    if (!measData)
        return {BuildHeaderLine(captions, sampleRateIndex)};
    return BuildDataSetLines(captions, *measData, sampleRateIndex);
}

// The data sets of the table for a csv file or a workbook.
HeldDataSets HeldForExport(const DataSetListModel& list, bool loadedFromFile) {
    DataSetExportContext context{ListedUnit(list), regional().DecimalSeparator(), false};
    // The instrument's nominal value says nothing about data sets loaded from a file.
    const double nominal = loadedFromFile ? 0.0 : deviceParameters.nominalValue;
    return CollectHeldDataSets(*measData, std::move(context), LimitsInEffect(settings).value_or(Limits{}),
                               nominal);
}

// The second sheet's lines about the instrument; none for data sets loaded from a file.
std::vector<WorkbookItem> InstrumentItems(bool loadedFromFile) {
    std::vector<WorkbookItem> items{{"program", "kantrel731", {}}, {"version", KANTREL_VERSION, {}}};
    if (loadedFromFile || deviceParameters.deviceSerial.empty())
        return items;
    const DeviceParameters& p = deviceParameters;
    items.push_back({"device_serial", p.deviceSerial, {}});
    items.push_back({"sensor_serial", p.sensorSerial, {}});
    items.push_back({"nominal_value", {}, p.nominalValue});
    items.push_back({"unit", p.unitText, {}});
    items.push_back({"averaging_ms", {}, static_cast<double>(AveragingCountFor(sampleRateIndex))});
    return items;
}

// What SAVE writes, taken at once before the operator picks the file: every format is
// built from it, and the data sets marked saved are those it holds.
struct SaveSnapshot {
    std::vector<std::string> lines;   // the data file's, header first
    std::optional<HeldDataSets> held; // for a csv file or a workbook; none without a store
    std::vector<SerialRange> serials; // of the data sets it holds
};

// Writes the snapshot's data sets in the kind of file the name stands for.
SaveResult SaveDataSetsAs(const std::string& path, DataFileKind kind, const SaveSnapshot& snapshot,
                          bool loadedFromFile) {
    if (kind == DataFileKind::Tab || !snapshot.held)
        return SaveDataSetLines(path, snapshot.lines);
    const HeldDataSets& held = *snapshot.held;
    if (kind == DataFileKind::Csv)
        return SaveFileReplacing(path, CsvOfDataSets(held));
    const WorkbookBytes workbook = WorkbookOfDataSets(held, InstrumentItems(loadedFromFile));
    if (!workbook)
        return {false, workbook.error + ": " + path, 0};
    return SaveFileReplacing(path, workbook.bytes);
}

// The serials of the data sets the table holds, in table order, joined into ranges
// (loaded data sets have none).
std::vector<SerialRange> HeldSerials() {
    std::vector<SerialRange> ranges;
    if (!measData)
        return ranges;
    const TMeasData& store = *measData;
    for (int k = 0; k < store.GetDataSetCount(); ++k) {
        const std::int64_t serial = store.Row(store.RowOfDataSet(k)).serial;
        if (serial == 0)
            continue;
        if (!ranges.empty() && ranges.back().last + 1 == serial)
            ranges.back().last = serial;
        else
            ranges.push_back({serial, serial});
    }
    return ranges;
}

constexpr std::string_view kOnClipboardNoSpreadsheet =
    "The data sets are on the clipboard; no spreadsheet program was found";

constexpr std::string_view kLanguageTakesEffectAtNextStart =
    "Language changed: it takes effect at the next start of the program";

QString Translated(std::string_view text) {
    return Q(Translate(text));
}

// Exact class match: a subclass of a translated kind is left alone.
template <typename T> T* Exactly(QObject* object) {
    return object->metaObject() == &T::staticMetaObject ? static_cast<T*>(object) : nullptr;
}

// The wait cursor while a file's content is shown: the list and the chart of many data
// sets take a moment.
class BusyCursor {
public:
    BusyCursor() {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // The cursor and the status line show now, before the window is occupied.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace

// Captions, list lines, table rows and chart points of a file that had a header.
void ShowLoadedContent(TForm1& form, const DataFileContent& content) {
    for (int column = 1; column < kListColumnCount; ++column)
        form.listModel->SetCaption(column, Q(content.captions[static_cast<std::size_t>(column)]));
    form.Chart1->SetLeftAxisTitle(TranslatedCaption(Q(content.ValueAxisTitle())));

    // Without a store the rows are only listed and drawn.
    if (measData)
        ApplyToStore(content, *measData);

    form.ListView1->setUpdatesEnabled(false);
    form.listModel->BeginBatch();
    for (const LoadedRow& row : content.rows) {
        QStringList cells{Q(row.numberText)};
        for (const std::string& item : row.subItems)
            cells.append(Q(item));
        form.listModel->AppendLine(std::move(cells));
    }
    form.listModel->EndBatch();
    form.ListView1->setUpdatesEnabled(true);
    if (!content.rows.empty()) {
        form.dataLoadedFromFile = true;
        form.loadedAveraging = content.averaging;
    }

    for (const LoadedPoint& point : content.points)
        form.Chart1->AddPoint(point.slot, point.x, point.y);

    // A conversion error keeps the rows read so far but ends the load here.
    if (!content.Completed())
        return;
    form.ListView1->doItemsLayout();
    form.ScrollListToEnd();
    form.ButtonZoomClick();
    form.FileLoadedState();
}

void TForm1::saveToFileClick() {
    // Nothing to save is said before the operator picks a file for it.
    SaveSnapshot snapshot{DataSetLines(*listModel), std::nullopt, {}};
    if (snapshot.lines.size() < 2) {
        ShowMessageBox(kNoValidDataSets, kCaptionError);
        return;
    }
    // Data sets stored while the dialog is open are in no file, whatever its kind.
    if (measData)
        snapshot.held = HeldForExport(*listModel, dataLoadedFromFile);
    snapshot.serials = HeldSerials();
    const QString path =
        AskSaveFileName(std::exchange(saveDialogTitle_, QString()),
                        ProposedDataFilePath(QDateTime::currentDateTime()), SaveDataFileFilter());
    if (path.isEmpty())
        return;
    RememberDataFileFolder(path);
    if (const SaveResult saved =
            SaveDataSetsAs(Std(path), KindOfDataFileName(path), snapshot, dataLoadedFromFile);
        !saved) {
        ShowMessageBox(saved.error, kCaptionError);
        return;
    }
    TableSaved(snapshot.serials);
    ShowUnsavedMark();
    SayDataSetsLeftUnsaved(); // the file holds the table, not those
}

void TForm1::loadFromFileClick() {
    if (!MayDiscardDataSets())
        return;
    const std::int64_t askedUpTo = NewestDataSetSerial();
    // The status line goes back to what it said before, never to a blank.
    const QString statusBefore = StatusText();
    const auto restoreStatus = [this, &statusBefore] {
        RestoreStatusText();
        if (StatusText().isEmpty())
            SetStatusText(statusBefore);
    };
    SetStatusText(Translated("Busy, please wait"));
    const QString path = dialogs().OpenFileName(QString(), DataFileStartFolder(), LoadDataFileFilter());
    if (path.isEmpty()) {
        restoreStatus();
        return;
    }
    RememberDataFileFolder(path);
    DataFileReadOptions options;
    options.graficMode = settings.graficMode;
    options.regional = &regional();
    for (int slot = 0; slot < kSeriesSlots; ++slot)
        options.seriesChecked[static_cast<std::size_t>(slot)] = IsSeriesChecked(slot);
    // Read first, on a worker: the table changes only when a data file has been read.
    // Cancelled, not found, not a file or not a data file: the data sets stay.
    const std::optional<DataFileContent> content =
        LoadDataFileInBackground(Std(path), options, Translated("Loading ") + path);
    if (!content) {
        restoreStatus();
        return;
    }
    // Data sets taken with the instrument's key meanwhile were not asked about.
    if (content->HasHeader() && !MayDiscardDataSets(askedUpTo)) {
        restoreStatus();
        return;
    }
    if (content->HasHeader()) {
        const BusyCursor busy;
        ClearAllDataSets();
        if (measData)
            measData->ClearDataList();
        ShowLoadedContent(*this, *content);
    }
    for (const LoadMessage& message : LoadMessages(*content))
        ShowMessageBox(message.text, message.caption);
    restoreStatus();
}

void TForm1::ButtonExcelClick() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        ShowMessageBox("The data sets could not be placed on the clipboard.", kCaptionError);
        return;
    }
    const std::vector<std::string> lines = DataSetLines(*listModel);
    // The clipboard is no save: it is gone with the session, and no spreadsheet may take it.
    clipboard->setText(Q(JoinLinesCrLf(lines)));
    if (!StartSpreadsheet())
        SetStatusText(Translated(kOnClipboardNoSpreadsheet));
}

void TForm1::LanguageChange(int index) {
    const StoreResult stored = StoreLanguageChoice(index);
    if (stored.status == StoreResult::Status::NoAppData) {
        ShowMessageBox(kAppDataNotFound, kCaptionError);
        return;
    }
    if (!stored) {
        // Nothing was stored: a restart would bring back the old language.
        ShowMessageBox(stored.error, kCaptionError);
        return;
    }
    // The choice is stored; the window goes on, with whatever it holds, in the language
    // it started with.
    ShowMessageBox(Translate(kLanguageTakesEffectAtNextStart), kCaptionInformation);
}

void TForm1::ReadLanguageChoice() {
    if (!kantrel::ReadLanguageChoice())
        ShowMessageBox(kAppDataNotFound, kCaptionError);
}

bool TForm1::FillLanguageList() {
    const LanguageList list = ReadLanguageList();
    Language->clear();
    if (list.status == LanguageList::Status::Unreadable) {
        ShowMessageBox(kLanguageFileError, kCaptionWarning);
        return false;
    }
    for (const std::string& name : list.names)
        Language->addItem(Q(name));
    // A choice without its language selects nothing.
    Language->setCurrentIndex(languageIndex >= 0 && languageIndex < Language->count() ? languageIndex : -1);
    return true;
}

void TForm1::TranslateComponents() {
    for (auto it = components_.crbegin(); it != components_.crend(); ++it) {
        QObject* component = it->data();
        if (component == nullptr)
            continue;
        if (QLabel* label = Exactly<QLabel>(component)) {
            // An image label keeps its picture: setting a text would replace it.
            if (label->pixmap().isNull())
                SetLabelText(label, Translated(Std(label->text())));
        } else if (QPushButton* button = Exactly<QPushButton>(component)) {
            button->setText(Translated(Std(button->text())));
            FitCaption(button);
        } else if (QCheckBox* box = Exactly<QCheckBox>(component)) {
            box->setText(Translated(Std(box->text())));
        } else if (component == RadioGroupGraficMode) {
            RadioGroupGraficMode->setTitle(Translated(Std(RadioGroupGraficMode->title())));
            for (QRadioButton* item : graficModeItems)
                item->setText(Translated(Std(item->text())));
        } else if (component == Chart1) {
            for (int slot = 0; slot < DataSetChart::kSlots; ++slot)
                if (QCPGraph* series = Chart1->Series(slot))
                    series->setName(Translated(Std(series->name())));
            Chart1->SetTitle(Translated("Data"));
            Chart1->SetLeftAxisTitle(TranslatedCaption(Chart1->LeftAxisTitle()));
        } else if (component == ListView1) {
            listModel->TranslateCaptions();
            FitListColumnsToCaptions();
        }
    }
}

} // namespace kantrel::ui
